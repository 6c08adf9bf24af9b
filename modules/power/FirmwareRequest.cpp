/*
 * Opens the BMI channel at construction. Call fills buffer_ again in place and passes it to
 * CallFunc_21, and the accessors then read that same buffer.
 */
#include "modules/power/FirmwareRequest.h"

FirmwareRequest::FirmwareRequest() : bmi_(BMIHandler::Open()) {}

FirmwareRequest::~FirmwareRequest() = default;

bool FirmwareRequest::IsOpened() const { return bmi_->IsOpened(); }

bool FirmwareRequest::Call(uint8_t function, std::initializer_list<uint8_t> data)
{
    BMIHandler::Fill(buffer_, function, data);
    return bmi_->CallFunc_21(buffer_);
}
