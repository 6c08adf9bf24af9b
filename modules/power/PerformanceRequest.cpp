/*
 * Builds the 256-byte performance request and sends it through BMIHandler, optionally copying the
 * answer's step bytes out. Available is a separate 0x7A question.
 */
#include "modules/power/PerformanceRequest.h"

#include "modules/framework/BMIHandler.h"
#include "modules/power/FirmwareRequest.h"

#include <algorithm>

bool PerformanceRequest::Send(uint8_t mode, Steps* steps)
{
    uint8_t request[BMIHandler::kSize256] = {};
    // The whole buffer is zeroed first, so bytes not set below are 0.
    BMIHandler::Fill(request, sizeof(request), kFunction, {});
    std::copy(kFeatureId.begin(), kFeatureId.end(), request + BMIHandler::kDataByte);
    request[21] = 0x50;
    request[22] = mode;
    bool done = false;
    {
        // The handler exists only for the call, ending before the answer is read from request.
        auto bmi = BMIHandler::Open();
        done = bmi->IsOpened() && bmi->CallFunc_256(request);
    }
    if (steps != nullptr) {
        // Steps are zeroed before anything is copied, so a failure leaves all five 0.
        steps->fill(0);
        if (done) {
            // Five bytes, 23 up to but not including 28.
            std::copy(request + 23, request + 28, steps->begin());
        }
    }
    return done;
}

bool PerformanceRequest::Available()
{
    FirmwareRequest fw;
    return fw.Call(0x7A, {0x82, 0xEE, 0x83}) && fw.D(2) == 1;
}
