/*
 * Turns a toast id into the texts, images and buttons of a toast. FromId trims the id and fills
 * defaults from a Context holding the image folder, the theme and the logo brightness. It then
 * looks for an exact row in kExactRows, and only when none matches does it test substrings in a
 * fixed order. The earlets forms parse extra fields that the id carries after '$' or ':'. Texts
 * come from localized string keys, images named inside the id must pass IsUsableImagePath, and an
 * id that matches nothing becomes its own body.
 */
#include "notify/ToastContent.h"

#include "foundation/LocalizedString.h"
#include "foundation/Logger.h"
#include "foundation/SettingsDataBase.h"
#include "foundation/SysUtil.h"
#include "platform/MachinePaths.h"
#include "platform/StringConv.h"

#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Base name of the default logo; Logo adds the light or dark ending.
constexpr const wchar_t* kAppLogo = L"NorvaneSettings";
constexpr const wchar_t* kEarletsPrefix = L"TOAST_EARLETS_";
// Tested before kEarletsPrefix in FromId, since every id containing this prefix also contains the
// shorter one.
constexpr const wchar_t* kEarletsConnPrefix = L"TOAST_EARLETS_CONN_";
constexpr const wchar_t* kEarletsGroup = L"TOAST_EARLETS";

// One toast id of the table that is matched exactly. Null texts are absent
// fields; a null group is the id itself, a null logo is the application logo.
struct ExactRow {
    // Compared with the trimmed id exactly, case included.
    const wchar_t* id;
    // Replaces the trimmed id as the group when set.
    const wchar_t* group;
    const wchar_t* logo;   // base name without ending: "_b.png" / "_w.png" follow the light/dark rule
    // Localized string keys follow; each null key leaves its text empty.
    const wchar_t* titleKey;
    const wchar_t* bodyKey;
    const wchar_t* inlineImage;
    const wchar_t* button1Key;
    const wchar_t* button2Key;
};

// Searched front to back by FromId; the first row whose id equals the trimmed id supplies every
// field.
constexpr ExactRow kExactRows[] = {
    {L"TOAST_BLEPLUS_STOPCHARGING", nullptr, nullptr, nullptr, L"PC_NORVANESETTINGS_TOAST_BLEPLUS_STOPCHARGING_V2", nullptr, nullptr, nullptr},
    {L"TOAST_EXTERNALBATTERY", nullptr, nullptr, nullptr, L"PC_NORVANESETTINGS_TOAST_EXTERNALBATTERY", nullptr, nullptr, nullptr},
    {L"TOAST_STOPCHARGING_LOW", nullptr, nullptr, nullptr, L"PC_NORVANESETTINGS_TOAST_STOPCHARGING", nullptr, nullptr, nullptr},
    {L"TOAST_STOPCHARGING_HIGH", nullptr, nullptr, nullptr, L"PC_NORVANESETTINGS_TOAST_STOPCHARGING", nullptr, nullptr, nullptr},
    {L"TOAST_BLEPLUS_DISCHARING", nullptr, nullptr, nullptr, L"PC_NORVANESETTINGS_TOAST_BLEPLUS_DISCHARGING_V2", nullptr, nullptr, nullptr},
    {L"TOAST_BATTERYPLUS_OFF", nullptr, nullptr, nullptr, L"PC_NORVANESETTINGS_TOAST_BATTERYPLUS_OFF", nullptr, nullptr, nullptr},
    {L"TOAST_MAXPERFORMACNE", nullptr, nullptr, nullptr, L"PC_NORVANESETTINGS_TOAST_MAXPERFORMANCE", nullptr, nullptr, nullptr},
    {L"TOAST_SILENTMODE", nullptr, nullptr, nullptr, L"PC_NORVANESETTINGS_TOAST_SILENT_OFF", nullptr, nullptr, nullptr},
    {L"TOAST_BATTERTPLUS_LEVEL", nullptr, nullptr, nullptr, L"PC_NORVANESETTINGS_TOAST_BATTERYPLUS_LEVEL", nullptr, nullptr, nullptr},
    {L"TOAST_EXTERNALBATTERY_LOWPOWER", nullptr, nullptr, nullptr, L"PC_NORVANESETTINGS_TOAST_EXTERNALBATTERY_LOWPOWER", nullptr, nullptr, nullptr},
    {L"TOAST_MULTIADAPTER", nullptr, nullptr, nullptr, L"PC_NORVANESETTINGS_TOAST_MULTIADAPTER", nullptr, nullptr, nullptr},
    {L"TOAST_BTSTYLO", nullptr, nullptr, nullptr, L"PC_NORVANESETTINGS_TOAST_BTSTYLO", nullptr, nullptr, nullptr},
    {L"TOAST_VOYANTMODE_FIRST", nullptr, nullptr, nullptr, L"PC_NORVANESETTINGS_TOAST_VOYANTMODE_FIRST", nullptr, nullptr, nullptr},
    {L"TOAST_GAMEOSD_FIRST", nullptr, nullptr, nullptr, L"PC_NORVANESETTINGS_TOAST_GAMEOSD_FIRST", nullptr, nullptr, nullptr},
    {L"TOAST_INSTALL_SECURITY", nullptr, nullptr, nullptr, L"PC_NORVANESETTINGS_TOAST_INSTALL_SECURITY", nullptr, L"PC_NORVANESETTINGS_TOAST_INSTALL_BTN", nullptr},
    {L"TOAST_BLEPLUS_NOTI", nullptr, nullptr, nullptr, L"PC_NORVANESETTINGS_TOAST_BLEPLUS_NOTI_V2", nullptr, L"PC_NORVANESETTINGS_COMMON_BTN_OK", L"PC_NORVANESETTINGS_COMMON_BTN_CANCEL"},
    {L"TOAST_WCL_WAIT", L"TOAST_WCL", L"wcl_waiting", L"PC_NORVANESETTINGS_TOAST_WCL_WAIT1", L"PC_NORVANESETTINGS_TOAST_WCL_WAIT2NEW", L"wcl_guide.gif", nullptr, nullptr},
    {L"TOAST_WCL_CHARGING", L"TOAST_WCL", L"wcl_charging", L"PC_NORVANESETTINGS_TOAST_WCL_CHARGING1", L"PC_NORVANESETTINGS_TOAST_WCL_CHARGING2", nullptr, nullptr, nullptr},
    {L"TOAST_WCL_OFF", L"TOAST_WCL", L"wcl_end", L"PC_NORVANESETTINGS_TOAST_WCL_OFF1", L"PC_NORVANESETTINGS_TOAST_WCL_OFF2", nullptr, nullptr, nullptr},
    {L"TOAST_WCL_OFF1M", L"TOAST_WCL", L"wcl_end", L"PC_NORVANESETTINGS_TOAST_WCL_OFF1M1", L"PC_NORVANESETTINGS_TOAST_WCL_OFF1M2", nullptr, nullptr, nullptr},
    {L"TOAST_WCL_OFF_LOWPOWER", L"TOAST_WCL", L"wcl_lowbatt", L"PC_NORVANESETTINGS_TOAST_WCL_OFF_LOWPOWER1", L"PC_NORVANESETTINGS_TOAST_WCL_OFF_LOWPOWER2", nullptr, nullptr, nullptr},
    {L"TOAST_WCL_OFFFULL", L"TOAST_WCL", L"wcl_end", L"PC_NORVANESETTINGS_TOAST_WCL_OFFFULL1", L"PC_NORVANESETTINGS_TOAST_WCL_OFFFULL2", nullptr, nullptr, nullptr},
    {L"TOAST_WCL_MISALIGN", L"TOAST_WCL", L"wcl_charging", L"PC_NORVANESETTINGS_TOAST_WCL_MISALIGNED1", L"PC_NORVANESETTINGS_TOAST_WCL_MISALIGNED2", nullptr, nullptr, nullptr},
    {L"TOAST_WCL_REALIGN", L"TOAST_WCL", L"wcl_charging", L"PC_NORVANESETTINGS_TOAST_WCL_REALIGNED", nullptr, nullptr, nullptr, nullptr},
    {L"TOAST_STYLO_INSERT", L"TOAST_STYLO", nullptr, L"PC_NORVANESETTINGS_TOAST_STYLO_INSERT1", L"PC_NORVANESETTINGS_TOAST_STYLO_INSERT2", nullptr, nullptr, nullptr},
    {L"TOAST_STYLO_ERROR", L"TOAST_STYLO", nullptr, L"PC_NORVANESETTINGS_TOAST_STYLO_ERROR1", L"PC_NORVANESETTINGS_TOAST_STYLO_ERROR2", nullptr, nullptr, nullptr},
    {L"TOAST_STYLO_LOWBATT", L"TOAST_STYLO", nullptr, L"PC_NORVANESETTINGS_TOAST_STYLO_LOWBATT1", L"PC_NORVANESETTINGS_TOAST_STYLO_LOWBATT2", nullptr, nullptr, nullptr},
    {L"TOAST_STYLO_DISCONN", L"TOAST_STYLO", nullptr, L"PC_NORVANESETTINGS_TOAST_STYLO_DISCONN1", L"PC_NORVANESETTINGS_TOAST_STYLO_DISCONN2", nullptr, nullptr, nullptr},
    {L"TOAST_STYLO_BTOFF", L"TOAST_STYLO", nullptr, L"PC_NORVANESETTINGS_TOAST_STYLO_BTOFF1", L"PC_NORVANESETTINGS_TOAST_STYLO_BTOFF2", nullptr, nullptr, nullptr},
    {L"TOAST_MSG_VIDEOHDR", nullptr, nullptr, nullptr, L"PC_NORVANESETTINGS_TOAST_MSG_VIDEOHDR", L"HdrPlus.png", L"PC_NORVANESETTINGS_QUICKUI_DETAIL", nullptr},
    {L"TOAST_MSG_HDRPLUS", nullptr, nullptr, nullptr, L"PC_NORVANESETTINGS_TOAST_MSG_HDRPLUS", L"HdrPlus.png", L"PC_NORVANESETTINGS_QUICKUI_DETAIL", nullptr},
    {L"TOAST_WU_DESC", nullptr, nullptr, nullptr, L"PC_NORVANESETTINGS_TOAST_WU_DESC", nullptr, nullptr, nullptr},
    {L"TOAST_GAMEBEAST_ON", nullptr, nullptr, nullptr, L"PC_NORVANESETTINGS_TOAST_BEAST_ON", nullptr, nullptr, nullptr},
    {L"TOAST_GAMEBEAST_OFF", nullptr, nullptr, nullptr, L"PC_NORVANESETTINGS_TOAST_BEAST_OFF", nullptr, nullptr, nullptr},
    {L"TOAST_STYLO_NOTWORKING", nullptr, nullptr, L"PC_NORVANESETTINGS_TOAST_STYLO_ERROR1", L"PC_NORVANESETTINGS_TOAST_STYLO_ERROR3", nullptr, nullptr, nullptr},
};

std::wstring Trim(const std::wstring& text)
{
    const wchar_t* blanks = L" \t\r\n\v\f";
    // An all-blank id trims to empty; it matches no row and no substring test, so it becomes an
    // empty body.
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::wstring::npos) {
        return std::wstring();
    }
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Substring test anywhere in the text, not a prefix test.
bool Has(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

// A null key gives an empty text without a lookup.
std::wstring Loc(const wchar_t* key) { return key ? GetLocalizedString(key) : std::wstring(); }

std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator)
{
    // Always returns at least one field: "a$$b" splits into "a", "" and "b", and an empty text
    // gives one empty field.
    std::vector<std::wstring> fields;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        if (at == std::wstring::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Field n, counted from 1; a field the id does not have reads as empty.
std::wstring Field(const std::vector<std::wstring>& fields, size_t n)
{
    // Field(fields, 0) and numbers past the end both give an empty string.
    return n >= 1 && n <= fields.size() ? fields[n - 1] : std::wstring();
}

// The localized text of a key from the id, its first "{}" replaced by value.
std::wstring Formatted(const std::wstring& key, const std::wstring& value)
{
    // An empty key skips the lookup. Only the first "{}" is replaced, so a text "{} of {}" with
    // value "3" becomes "3 of {}", and a text without "{}" ignores the value.
    std::wstring text = key.empty() ? std::wstring() : GetLocalizedString(key);
    const size_t at = text.find(L"{}");
    if (at != std::wstring::npos) {
        text.replace(at, 2, value);
    }
    return text;
}

std::wstring ImagePath(const ToastContent::Context& context, const std::wstring& file)
{
    return context.imageDir + L"/" + file;
}

std::wstring Logo(const ToastContent::Context& context, const std::wstring& base)
{
    // With lightLogo, base "wcl_end" becomes imageDir + "/wcl_end_b.png"; without it,
    // "/wcl_end_w.png".
    return ImagePath(context, base + (context.lightLogo ? L"_b.png" : L"_w.png"));
}

std::wstring EarletsLogo(const ToastContent::Context& context)
{
    // Chooses by lightTheme, not by lightLogo, so high contrast does not change it.
    return ImagePath(context, context.lightTheme ? L"earlets_black.png" : L"earlets_white.png");
}

std::wstring CheckedImage(const std::wstring& path)
{
    // An empty path passes through as "no image"; a path that fails the check is logged and
    // dropped.
    if (path.empty() || ToastContent::IsUsableImagePath(path)) {
        return path;
    }
    LogError(L"ToastMsgHandler::Show image refused: " + path);
    return std::wstring();
}

void ApplyEarletsConn(ToastContent& content, const std::wstring& id, const ToastContent::Context& context)
{
    // Set whether or not the id has fields, so a bare connect id still gets the group and both
    // buttons.
    content.group = kEarletsGroup;
    content.button1 = GetLocalizedString(L"PC_NORVANESETTINGS_TOAST_EASYPAIR_BTN_CONNECT");
    content.button2 = GetLocalizedString(L"PC_NORVANESETTINGS_COMMON_BTN_CANCEL");
    if (Has(id, L"$")) {
        content.logo = EarletsLogo(context);
        // The toast id is the part before the first '$', so the fields do not reach it.
        content.id = id.substr(0, id.find(L'$'));
        const auto fields = Split(id, L'$');
        // Four fields give a literal body, a checked image and no logo:
        // "TOAST_EARLETS_CONN_1$x$Hello$/img.png" gives body "Hello" and image "/img.png" if
        // usable. Other counts read field 2 as a string key and field 3 as its value, e.g.
        // "TOAST_EARLETS_CONN_1$KEY$Name".
        if (fields.size() == 4) {
            content.logo.clear();
            content.body = Field(fields, 3);
            content.inlineImage = CheckedImage(Field(fields, 4));
        } else {
            content.body = Formatted(Field(fields, 2), Field(fields, 3));
        }
    } else if (Has(id, L":")) {
        // The ':' form keeps the application logo and always reads field 2 as a key and field 3 as
        // its value.
        content.id = id.substr(0, id.find(L':'));
        const auto fields = Split(id, L':');
        content.body = Formatted(Field(fields, 2), Field(fields, 3));
    }
}

void ApplyEarlets(ToastContent& content, const std::wstring& id, const ToastContent::Context& context)
{
    // The fields are read from the prefix's length on, counted from the start of the id.
    const size_t prefix = std::wcslen(kEarletsPrefix);
    // All earlets ids end up with the same id and group.
    content.id = kEarletsGroup;
    content.group = kEarletsGroup;
    // The bare prefix, or any id no longer than it, keeps only these fields and the application
    // logo.
    if (id.size() <= prefix) {
        return;
    }
    const std::wstring rest = id.substr(prefix);
    if (Has(rest, L"$")) {
        content.logo = EarletsLogo(context);
        const auto fields = Split(rest, L'$');
        // Three fields after the prefix, as in "x$Hello$/img.png", give a literal body, a checked
        // image and no logo. Other counts read "KEY$5" as key KEY with 5 inserted.
        if (fields.size() == 3) {
            content.logo.clear();
            content.body = Field(fields, 2);
            content.inlineImage = CheckedImage(Field(fields, 3));
        } else {
            content.body = Formatted(Field(fields, 1), Field(fields, 2));
        }
    } else if (Has(rest, L":")) {
        const auto fields = Split(rest, L':');
        content.body = Formatted(Field(fields, 1), Field(fields, 2));
    }
}

bool StartsWithSignature(const unsigned char* head, size_t size)
{
    // Each check first makes sure enough bytes were read, so a short head cannot be compared past
    // its end.
    auto starts = [&](const char* magic, size_t length) {
        return size >= length && std::memcmp(head, magic, length) == 0;
    };
    // Accepts the signatures of PNG, JPEG, GIF (both versions), BMP and WebP.
    return starts("\x89PNG\r\n\x1a\n", 8) || starts("\xff\xd8\xff", 3) || starts("GIF87a", 6) ||
           starts("GIF89a", 6) || starts("BM", 2) ||
           (size >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0);
}

}  // namespace

bool ToastContent::IsLightLogo(bool highContrast, unsigned windowRgb, bool lightTheme)
{
    // In high contrast, the logo follows the window colour's weighted brightness. White 0xFFFFFF
    // gives 255, above 127, so a light logo; black gives 0, so a dark one.
    if (highContrast) {
        const double r = (windowRgb >> 16) & 0xFF;
        const double g = (windowRgb >> 8) & 0xFF;
        const double b = windowRgb & 0xFF;
        return 0.2126 * r + 0.7152 * g + 0.0722 * b > 127.0;
    }
    return lightTheme;
}

ToastContent::Context ToastContent::CurrentContext()
{
    Context context;
    // Images come from the machine's data-files folder, converted from UTF-8.
    context.imageDir = platform::StringConv::Utf8ToWide(platform::MachinePaths::DataFilesDir());
    context.lightTheme = IsLightTheme();
    // High contrast is the toolkit's switch; its windows then paint on black
    // (white inverted), which is the window colour the logo must stand on.
    std::wstring highContrast;
    // A missing setting, a failed read or text with no leading digits reads as 0, so high contrast
    // then counts as off.
    const bool contrastOn = SettingsDataBase::Get(L"Global", L"HighContrast", highContrast) == 0 &&
                            std::wcstol(highContrast.c_str(), nullptr, 10) != 0;
    // Only black or white is possible here, so with high contrast on IsLightLogo returns false and
    // the "_w.png" logos are used.
    const unsigned windowRgb = contrastOn ? 0x000000u : 0xFFFFFFu;
    context.lightLogo = IsLightLogo(contrastOn, windowRgb, context.lightTheme);
    return context;
}

bool ToastContent::IsUsableImagePath(const std::wstring& path)
{
    // Only absolute paths qualify, with no embedded NUL that would cut the UTF-8 path short.
    if (path.empty() || path[0] != L'/' || path.find(L'\0') != std::wstring::npos) {
        return false;
    }
    const std::string file = platform::StringConv::WideToUtf8(path);
    // O_NONBLOCK keeps open from waiting on a FIFO, which then fails the regular-file test;
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    bool usable = false;
    // fstat works on the opened descriptor, so the type test and the read concern the same file.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        unsigned char head[12] = {};
        const ssize_t got = read(fd, head, sizeof(head));
        // A short file is judged on the bytes it has; an empty file or a read error is refused.
        usable = got > 0 && StartsWithSignature(head, static_cast<size_t>(got));
    }
    close(fd);
    return usable;
}

// Reads the current context on every call.
ToastContent ToastContent::FromId(const std::wstring& toastId) { return FromId(toastId, CurrentContext()); }

ToastContent ToastContent::FromId(const std::wstring& toastId, const Context& context)
{
    ToastContent content;
    const std::wstring id = Trim(toastId);
    content.id = id;
    content.group = id;
    // Defaults that any branch below may override: the trimmed id as id and group, and the
    // application logo.
    content.logo = Logo(context, kAppLogo);

    for (const ExactRow& row : kExactRows) {
        if (id != row.id) {
            continue;
        }
        if (row.group) {
            content.group = row.group;
        }
        if (row.logo) {
            content.logo = Logo(context, row.logo);
        }
        content.title = Loc(row.titleKey);
        content.body = Loc(row.bodyKey);
        if (row.inlineImage) {
            content.inlineImage = ImagePath(context, row.inlineImage);
        }
        content.button1 = Loc(row.button1Key);
        content.button2 = Loc(row.button2Key);
        // This one id also gets two selection entries besides its buttons.
        if (id == L"TOAST_BLEPLUS_NOTI") {
            content.selections = {GetLocalizedString(L"PC_NORVANESETTINGS_QUICKUI_DETAIL"),
                                  GetLocalizedString(L"PC_NORVANESETTINGS_POPUP_DONOTSHOW")};
        }
        // An exact match ends the search, so the substring tests below never see these ids.
        return content;
    }

    // The substring tests run in this order, and the first that matches decides; an id containing
    // the connect prefix therefore never reaches ApplyEarlets.
    if (Has(id, kEarletsConnPrefix)) {
        ApplyEarletsConn(content, id, context);
    } else if (Has(id, kEarletsPrefix)) {
        ApplyEarlets(content, id, context);
    } else if (Has(id, L"TOAST_PERFORMANCE_MODE1")) {
        content.group = L"TOAST_PERFORMANCE_MODE";
        content.body = GetLocalizedString(L"PC_NORVANESETTINGS_TOAST_PERFORMANCE_MODE1");
    } else if (Has(id, L"TOAST_PERFORMANCE_MODE3")) {
        content.group = L"TOAST_PERFORMANCE_MODE";
        content.body = GetLocalizedString(L"PC_NORVANESETTINGS_TOAST_PERFORMANCE_MODE3");
    } else if (Has(id, L"TOAST_EASYPAIR_START")) {
        // Only the logo, body and first button change; id and group stay the trimmed id.
        content.logo = EarletsLogo(context);
        content.body = GetLocalizedString(L"PC_NORVANESETTINGS_TOAST_FIRSTPAIR_V2");
        content.button1 = GetLocalizedString(L"PC_NORVANESETTINGS_TOAST_BTN_EASYPAIR");
    } else if (Has(id, L"TOAST_BATTERY_PROTECT_1")) {
        content.group = L"TOAST_BATTERY_PROTECT";
        content.body = GetLocalizedString(L"PC_NORVANESETTINGS_TOAST_BLEPLUS_AC1");
        content.button1 = GetLocalizedString(L"ORBIT_SETTINGS_BUTTON20");
        content.button2 = GetLocalizedString(L"PC_NORVANESETTINGS_COMMON_BTN_CANCEL");
    } else if (Has(id, L"TOAST_BATTERY_PROTECT_2")) {
        content.group = L"TOAST_BATTERY_PROTECT";
        content.body = GetLocalizedString(L"PC_NORVANESETTINGS_TOAST_BLEPLUS_AC2");
    } else {
        // An id no row names is shown as it is.
        content.body = id;
    }
    return content;
}
