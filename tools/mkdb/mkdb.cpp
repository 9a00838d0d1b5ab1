// mkdb: makes and inspects the client's encrypted database files.
//   mkdb create SCHEMA.sql FILE      new database from a schema file
//   mkdb sql FILE "SQL; ..."         runs SQL on it (kept on success only)
//   mkdb dump FILE [TABLE...]        prints the tables' rows, one per line
//   mkdb count FILE TABLE            prints the table's record count
// The password is the client's own unless --password P comes first.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "migration/dao/daoerror.h"
#include "migration/dao/dbengine.h"
#include "migration/dao/schemafile.h"

namespace {

int usage() {
    std::cerr
        << "usage: mkdb [--password P] create SCHEMA FILE | sql FILE SQL | dump FILE [TABLE...]"
           " | count FILE TABLE\n";
    return 2;
}

dao::Database open(const std::string& file, const std::string& password) {
    return dao::DBEngine::instance().Workspaces(0).OpenDatabase(file, {},
                                                                "MS Access;PWD=" + password);
}

void dump(dao::Database& db, const std::string& table) {
    auto rs = db.OpenRecordset(table);
    std::cout << "[" << rs.Name() << "] " << rs.RecordCount() << " rows\n";
    if (rs.RecordCount() <= 0) return;
    for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
        std::string line;
        for (std::size_t i = 0; i < rs.fieldCount(); ++i) {
            auto field = rs.Fields(i);
            if (!line.empty()) line += " | ";
            line += field.Name() + "=" + dao::describe(field.Value());
        }
        std::cout << line << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string password = dao::kClientPassword;
    if (args.size() >= 2 && args[0] == "--password") {
        password = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) return usage();
    try {
        if (args[0] == "create" && args.size() == 3) {
            dao::createDatabaseFromSchema(args[2], args[1], password);
        } else if (args[0] == "sql" && args.size() == 3) {
            auto db = open(args[1], password);
            db.Execute(args[2]);
            db.Close();
        } else if (args[0] == "count" && args.size() == 3) {
            auto db = open(args[1], password);
            std::cout << db.OpenRecordset(args[2]).RecordCount() << "\n";
        } else if (args[0] == "dump" && args.size() >= 2) {
            auto db = open(args[1], password);
            std::vector<std::string> tables(args.begin() + 2, args.end());
            if (tables.empty()) tables = db.TableNames();
            for (const auto& t : tables) dump(db, t);
        } else {
            return usage();
        }
    } catch (const dao::DaoError& e) {
        std::cerr << "mkdb: error " << e.number() << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
