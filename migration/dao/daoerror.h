#pragma once
// The database layer's one exception type. It carries the error number of the
// classic desktop database engine (3265 item not found, 3022 duplicate value,
// ...) so that callers can test numbers the way the client always has, and a
// readable text.
#include <stdexcept>
#include <string>

namespace dao {

// Error numbers raised by this layer.
enum ErrorNumber : long {
    errOutOfMemory = 7,
    errInvalidArgument = 3001,
    errObjectNotFound = 3011,
    errNoCurrentRecord = 3021,
    errDuplicateValue = 3022,
    errFileNotFound = 3024,
    errDiskFull = 3026,
    errReadOnly = 3027,
    errNotValidPassword = 3031,
    errDiskError = 3043,
    errCannotOpen = 3051,
    errUpdateWithoutEdit = 3020,
    errFieldTooSmall = 3163,
    errFieldNotUpdatable = 3164,
    errDatabaseExists = 3204,
    errLocked = 3218,
    errItemNotFound = 3265,
    errRequiredNull = 3314,
    errValidationRule = 3317,
    errUnrecognizedFormat = 3343,
    errNumericOverflow = 3349,
    errObjectInvalid = 3420,
    errConversion = 3421,
    errNotAnIndex = 3800,
    errEngine = 3000,
};

// What an error says about the work under way.
enum class ErrorKind {
    // The engine refused one value or one record for what it holds: a
    // duplicate key, a required field left Null, a value too long, out of
    // range or of the wrong type, a validation rule. That value or record is
    // lost and the work goes on.
    Refusal,
    // The statement named something that is not there or asked for what
    // cannot be done (a missing field, table or index, no current record, an
    // object not opened). The error rule passes over it.
    Usage,
    // The storage or the engine failed (disk full, an I/O error, a damaged
    // file, no memory, a lock), or the error cannot be placed. Nothing the
    // connection does afterwards can be trusted: its work stops, and its
    // transaction is rolled back.
    Failure,
};

// The kind of each number of this layer; any other number is a Failure.
ErrorKind errorKind(long number) noexcept;

class DaoError : public std::runtime_error {
  public:
    DaoError(long number, const std::string& text) : std::runtime_error(text), m_number(number) {}
    long number() const noexcept { return m_number; }
    ErrorKind kind() const noexcept { return errorKind(m_number); }

  private:
    long m_number;
};

}  // namespace dao
