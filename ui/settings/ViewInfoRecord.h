#pragma once

#include <cstdint>
#include <string>

// What a view tells about itself: where it is listed and what it shows.
struct ViewInfoRecord {
    int32_t category = 0;
    int32_t page = 0;
    int32_t moduleType = 0;
    std::wstring title;
    std::wstring description;
    int32_t flag = 0;
    std::wstring subTitle;
    std::wstring subDescription;
};
