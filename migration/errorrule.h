#pragma once
// The updater's error rule: a statement that fails is abandoned at the failing
// operation and execution goes on with the next statement; nothing is shown
// or logged. Every such statement is written as
//
//     dao::resumeNext([&] { rs.Fields("Options") = old.Fields("Options"); });
//
// and the result, the run-time error number (0 when the statement succeeded),
// is there for the few places that test it (the schema probe).
#include "migration/daoerror.h"

namespace dao {

// Error number given to failures that carry none of their own (file system,
// out of memory, anything else).
inline constexpr long errOther = 5;

template <class Statement>
long resumeNext(Statement&& statement) noexcept {
    try {
        statement();
        return 0;
    } catch (const DaoError& e) {
        return e.number();
    } catch (...) {
        return errOther;
    }
}

}  // namespace dao
