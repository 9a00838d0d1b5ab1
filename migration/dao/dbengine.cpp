#include "migration/dao/dbengine.h"


#include <memory>

#include "base/strings.h"
#include "migration/dao/connection.h"
#include "migration/dao/daoerror.h"

namespace dao {
namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string connectPassword(const std::string& connect) {
    std::size_t start = 0;
    while (start <= connect.size()) {
        const std::size_t end = std::min(connect.find(';', start), connect.size());
        const std::string item = connect.substr(start, end - start);
        const auto equals = item.find('=');
        if (equals != std::string::npos &&
            kelvo::equalsNoCase(trimmed(item.substr(0, equals)), "PWD")) {
            // The password is taken as written, blanks included.
            return item.substr(equals + 1);
        }
        start = end + 1;
    }
    return {};
}

DBEngine& DBEngine::instance() {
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

Database Workspace::OpenDatabase(const std::string& path, bool exclusive, bool readOnly,
                                 const std::string& connect) {
    return Database(
        std::make_shared<Connection>(path, connectPassword(connect), readOnly, exclusive));
}

}  // namespace dao
