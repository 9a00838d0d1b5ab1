/*
 * Sorts the layer's error numbers into the three kinds of ErrorKind, which decide whether work
 * goes on after an error: a refusal loses one value or record, a usage error is passed over, and
 * anything else stops the connection's work.
 */
#include "migration/dao/daoerror.h"

namespace dao {

ErrorKind errorKind(long number) noexcept {
    switch (number) {
        case errDuplicateValue:
        case errRequiredNull:
        case errValidationRule:
        case errFieldTooSmall:
        case errNumericOverflow:
        case errConversion:
            return ErrorKind::Refusal;
        case errInvalidArgument:
        case errObjectNotFound:
        case errNoCurrentRecord:
        case errFileNotFound:
        case errNotValidPassword:
        case errUpdateWithoutEdit:
        case errFieldNotUpdatable:
        case errDatabaseExists:
        case errItemNotFound:
        case errObjectInvalid:
        case errNotAnIndex:
            return ErrorKind::Usage;
        // Every number not listed above is a Failure, including disk full, locked, read-only,
        // cannot open, errEngine and errOther.
        default:
            return ErrorKind::Failure;
    }
}

}  // namespace dao
