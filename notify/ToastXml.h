#pragma once

#include "notify/ToastContent.h"

#include <string>

// The toast XML: the record of what a toast shows, logged with every show.
class ToastXml {
public:
    // The whole document, on one line. Every text is escaped, so any id or
    // label gives well-formed XML.
    static std::wstring Build(const ToastContent& content);

    // & < > ' " as character entities.
    static std::wstring Escape(const std::wstring& text);
};
