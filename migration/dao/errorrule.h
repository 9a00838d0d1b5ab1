#pragma once
// The updater's error rule: a statement that fails is abandoned at the failing
// operation and execution goes on with the next statement; nothing is shown
// or logged. Every such statement is written as
//
//     dao::resumeNext([&] { rs.Fields("Options") = old.Fields("Options").Value(); });
//
// and the result, the run-time error number (0 when the statement succeeded),
// is there for the places that test it (the schema probe, and the migrations,
// which stop at an error of kind Failure rather than go on).
#include <exception>
#include <new>
#include <string>

#include "migration/dao/daoerror.h"

namespace dao {

// Error number given to failures that carry none of their own (file system,
// anything else). It is no number of the layer, so it counts as a Failure.
inline constexpr long errOther = 5;

// The run-time error state after a failed statement: its number and its
// text. resumeNext fills it only when the statement fails.
struct RunTimeError {
    long number = 0;
    std::string description;
};

template <class Statement>
long resumeNext(Statement&& statement, RunTimeError* error = nullptr) noexcept {
    const auto note = [error](long number, const char* text) {
        if (error == nullptr) return number;
        error->number = number;
        try {
            error->description = text;
        } catch (...) {
            // Out of memory: the number alone tells it.
        }
        return number;
    };
    try {
        statement();
        // Nothing to note: a caller's fresh state already says 0.
        return 0;
    } catch (const DaoError& e) {
        return note(e.number(), e.what());
    } catch (const std::bad_alloc&) {
        return note(errOutOfMemory, "Out of memory");
    } catch (const std::exception& e) {
        return note(errOther, e.what());
    } catch (...) {
        return note(errOther, "Unknown error");
    }
}

}  // namespace dao
