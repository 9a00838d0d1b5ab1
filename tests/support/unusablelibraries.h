#pragma once
// What a table of functions looked up at run time does with a library it
// cannot use, whichever library it is for: it refuses the library and passes
// the loader's reason on (how a library is refused, and in which words, is
// SharedLibrary's), naming the function it looks up first when the library
// loads but is another one. The tests of each table call this with their own.
#include <gtest/gtest.h>

#include <string>

namespace kelvo::test {

// `Api::open(library, &error)` refuses a missing library and a real one that
// lacks `firstFunction` (the C library's libm), and says so by name.
template <class Api>
void expectUnusableLibrariesRefusedByName(const std::string& firstFunction) {
    struct Case {
        std::string library;
        std::string expected;  // part of the reason
    };
    const Case cases[] = {
        {"libkelvo-nonexistent.so.0", "cannot load libkelvo-nonexistent.so.0"},
        {"libm.so.6", "libm.so.6 lacks " + firstFunction},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        std::string error;
        EXPECT_FALSE(Api::open(c.library.c_str(), &error).has_value());
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

}  // namespace kelvo::test
