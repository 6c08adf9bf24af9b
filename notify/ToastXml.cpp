/*
 * Builds the toast's XML as one string, with every text passed through Escape. Optional parts
 * appear only when their content is non-empty, while the body text and the logo image are always
 * written.
 */
#include "notify/ToastXml.h"

std::wstring ToastXml::Escape(const std::wstring& text)
{
    std::wstring out;
    // This is only a lower bound, since each entity grows the string past it.
    out.reserve(text.size());
    for (wchar_t c : text) {
        switch (c) {
        // For example, a<b becomes a&lt;b. Quotes are escaped too because values sit inside
        // single-quoted attributes.
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'>': out += L"&gt;"; break;
        case L'\'': out += L"&apos;"; break;
        case L'"': out += L"&quot;"; break;
        default:
            // Control characters other than tab and line breaks cannot appear in XML at all.
            if (c < 0x20 && c != L'\t' && c != L'\n' && c != L'\r') {
                out += L' ';
            } else {
                out += c;
            }
        }
    }
    return out;
}

std::wstring ToastXml::Build(const ToastContent& content)
{
    std::wstring xml = L"<toast> <visual>  <binding template='ToastGeneric'>";
    if (!content.title.empty()) {
        xml += L"  <text>" + Escape(content.title) + L"</text>";
    }
    xml += L"  <text>" + Escape(content.body) + L"</text>";
    xml += L"  <image placement='appLogoOverride' src='" + Escape(content.logo) + L"'/>";
    if (!content.inlineImage.empty()) {
        xml += L"  <image placement='inline' src='" + Escape(content.inlineImage) + L"'/>";
    }
    if (!content.heroImage.empty()) {
        xml += L"  <image placement='hero' src='" + Escape(content.heroImage) + L"'/>";
    }
    xml += L"  </binding> </visual>";
    const bool hasButton = !content.button1.empty() || !content.button2.empty();
    if (hasButton || !content.selections.empty()) {
        const std::wstring id = Escape(content.id);
        xml += L" <actions>";
        if (!content.selections.empty()) {
            // Selection ids run s0, s1 and so on in list order, and the first is preselected; with
            // id T, the input is named T_sel.
            xml += L"  <input id='" + id + L"_sel' type='selection' defaultInput='s0'>";
            for (size_t i = 0; i < content.selections.size(); ++i) {
                xml += L"   <selection id='s" + std::to_wstring(i) + L"' content='" + Escape(content.selections[i]) +
                       L"'/>";
            }
            xml += L"  </input>";
        }
        if (!content.button1.empty()) {
            // A button's arguments are the escaped toast id plus _btn1 or _btn2, so with id T the
            // first button sends T_btn1.
            xml += L"  <action content='" + Escape(content.button1) + L"' arguments='" + id + L"_btn1'/>";
        }
        if (!content.button2.empty()) {
            xml += L"  <action content='" + Escape(content.button2) + L"' arguments='" + id + L"_btn2'/>";
        }
        xml += L" </actions>";
    }
    xml += L"</toast>";
    return xml;
}
