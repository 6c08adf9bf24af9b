// Toast ids into toast XML: whatever the id, the XML is well formed and holds
// only the toast's own elements (nothing of the id is taken as markup).
#include "notify/ToastContent.h"
#include "notify/ToastXml.h"

#include <QString>
#include <QXmlStreamReader>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) {
        return 0;
    }
    const std::wstring id = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).toStdWString();
    ToastContent::Context context;
    context.imageDir = L"/nonexistent/norvane-fuzz";
    const ToastContent content = ToastContent::FromId(id, context);
    const std::wstring xml = ToastXml::Build(content);
    static const std::set<QString> kElements = {"toast",  "visual",  "binding",   "text",  "image",
                                                "actions", "input", "selection", "action"};
    QXmlStreamReader reader(QString::fromStdWString(xml));
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && kElements.count(reader.name().toString()) == 0) {
            std::abort();
        }
    }
    if (reader.hasError()) {
        std::abort();
    }
    return 0;
}
