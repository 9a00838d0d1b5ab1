/*
 * Opens client database files: the one engine object hands out its single workspace, and the
 * workspace turns a connect string into the password for a new Connection wrapped in a Database.
 */
#include "migration/dao/dbengine.h"

#include <memory>

#include "base/strings.h"
#include "migration/dao/connection.h"
#include "migration/dao/daoerror.h"

namespace dao {
std::string connectPassword(const std::string& connect) {
    std::size_t start = 0;
    // Walks the ';'-separated items; `end` is clamped so that the last item runs to the string's
    // end. The first item named PWD wins, its name trimmed and matched case-blind: "x; pwd = abc"
    // gives " abc".
    while (start <= connect.size()) {
        const std::size_t end = std::min(connect.find(';', start), connect.size());
        const std::string item = connect.substr(start, end - start);
        const auto equals = item.find('=');
        if (equals != std::string::npos &&
            kelvo::equalsNoCase(kelvo::trimmed(item.substr(0, equals)), "PWD")) {
            // The password is taken as written, blanks included.
            return item.substr(equals + 1);
        }
        start = end + 1;
    }
    return {};
}

DBEngine& DBEngine::instance() {
    // Created on the first call and kept until the program exits.
    static DBEngine engine;
    return engine;
}

Workspace& DBEngine::Workspaces(int index) {
    if (index != 0) {
        throw DaoError(errItemNotFound, "Item not found in this collection: workspace " +
                                            std::to_string(index) + ".");
    }
    return m_default;
}

Database Workspace::OpenDatabase(const std::string& path, OpenOptions options,
                                 const std::string& connect) {
    return Database(std::make_shared<Connection>(path, connectPassword(connect), options.readOnly,
                                                 options.exclusive));
}

}  // namespace dao
