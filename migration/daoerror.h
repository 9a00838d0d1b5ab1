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
    errInvalidArgument = 3001,
    errObjectNotFound = 3011,
    errNoCurrentRecord = 3021,
    errDuplicateValue = 3022,
    errFileNotFound = 3024,
    errReadOnly = 3027,
    errNotValidPassword = 3031,
    errDiskFull = 3035,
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

class DaoError : public std::runtime_error {
  public:
    DaoError(long number, const std::string& text) : std::runtime_error(text), m_number(number) {}
    long number() const noexcept { return m_number; }

  private:
    long m_number;
};

}  // namespace dao
