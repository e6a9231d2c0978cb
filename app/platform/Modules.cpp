/*
 * Loads a part's shared library from a folder and returns the entry the library exports. The entry
 * is returned only if it names the same part, has a maker and matches this program's interface
 * number. Otherwise why is filled in and the result is null.
 */
#include "Modules.h"

#include "QtText.h"

#include <QCoreApplication>
#include <QLibrary>

#include <cstring>

namespace kel {

const ModuleEntry* LoadModule(const char* part, const std::string& folder, std::string& why) {
    const QString dir = ToQ(folder);
    // A relative folder is joined to the program's directory. For example, part "sound" in
    // "../lib/kelvane/modules" becomes <appdir>/../lib/kelvane/modules/sound.so.
    const QString path = (dir.startsWith(QLatin1Char('/')) ? dir : QCoreApplication::applicationDirPath() + '/' + dir) +
                         '/' + QString::fromLatin1(part) + QStringLiteral(".so");
    QLibrary lib(path);
    // The library stays loaded after lib goes out of scope, so the returned entry and the objects
    // it makes keep their code.
    lib.setLoadHints(QLibrary::PreventUnloadHint);
    if (!lib.load()) {
        why = std::string("the ") + part + " module could not be loaded: " + FromQ(lib.errorString());
        return nullptr;
    }
    using EntryFn = const ModuleEntry* (*)();
    const auto entry = reinterpret_cast<EntryFn>(lib.resolve(ModuleEntrySymbol));
    const ModuleEntry* e = entry ? entry() : nullptr;
    // Part is checked for null before strcmp reads it.
    if (e == nullptr || e->Part == nullptr || std::strcmp(e->Part, part) != 0 || e->Make == nullptr) {
        why = std::string("the ") + part + " module " + FromQ(path) + " is not this program's";
        return nullptr;
    }
    if (e->Interface != ModuleInterface) {
        why = std::string("the ") + part + " module " + FromQ(path) + " is of another version (interface " +
              std::to_string(e->Interface) + "; this program needs " + std::to_string(ModuleInterface) + ")";
        return nullptr;
    }
    return e;
}

} // namespace kel
