#pragma once
// The engine's result codes as the layer's errors: the numbers that the
// callers know, with their words. What each number means to the error rule
// (a refusal of a value or a record, or a failure of the storage or the
// engine) is errorKind's, in daoerror.h. Internal to the database layer.
#include <sqlite3.h>

#include <span>
#include <string_view>

#include "migration/dao/daoerror.h"

namespace dao {

// What one of the engine's result codes means to the callers: the number
// they know (3022 duplicate value, 3026 disk full, ...) and its words.
struct EngineErrorRow {
    int code;  // an extended code, or a primary code standing for all of its own
    long number;
    const char* text;
};

// The one table from the engine's result codes to the layer's numbers, in
// the order they are looked up: extended codes first, then primary codes.
// A code that no row places is errEngine, whose kind is Failure.
std::span<const EngineErrorRow> engineErrorTable() noexcept;
// The row for an (extended) result code; errEngine when none places it.
EngineErrorRow placeEngineError(int code) noexcept;

// The DaoError for an SQLite result code, with the engine's own message on
// `db` (and `context`, when given) after the text.
DaoError engineError(int rc, sqlite3* db, std::string_view context = {});

// Turns an SQLite result code into a DaoError (see engineError). SQLITE_OK,
// SQLITE_ROW and SQLITE_DONE pass.
void check(int rc, sqlite3* db, std::string_view context = {});

}  // namespace dao
