// SharedLibrary and loadOnce on real libraries: the system's libm, and probe
// libraries built beside this test that nothing else in the process loads.
#include "base/sharedlibrary.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "tests/support/tempdir.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMath = "libm.so.6";
constexpr const char* kNoSuchLibrary = "libkelvo-nonexistent.so.0";

bool startsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

bool contains(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

// A probe library copied under a path of its own: the loader takes it for a
// library it has never seen, so that whether it is mapped after a test tells
// what that test did, whatever ran before in the process.
class ProbeCopy {
  public:
    explicit ProbeCopy(const char* built)
        : m_path((fs::path(m_folder.path()) / "libkelvo-probe.so").string()) {
        fs::copy_file(built, m_path);
    }

    const char* path() const { return m_path.c_str(); }

    // RTLD_NOLOAD maps nothing: it only finds a library that is mapped.
    bool loaded() const {
        void* handle = ::dlopen(m_path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr) return false;
        ::dlclose(handle);
        return true;
    }

  private:
    test::TempDir m_folder{"kelvo-sharedlibrary"};
    std::string m_path;
};

double notLookedUp(double) { return -1; }

TEST(SharedLibrary, ResolvesASystemLibrarysFunctionsWithTheirOwnTypes) {
    std::string error;
    auto lib = SharedLibrary::open(kMath, &error);
    ASSERT_TRUE(lib.has_value()) << error;
    double (*hypotenuse)(double, double) = nullptr;
    double (*cosine)(double) = nullptr;
    lib->resolve(hypotenuse, "hypot");
    lib->resolve(cosine, "cos");
    EXPECT_TRUE(lib->keep(&error)) << error;

    ASSERT_NE(hypotenuse, nullptr);
    ASSERT_NE(cosine, nullptr);
    EXPECT_EQ(hypotenuse(3.0, 4.0), 5.0);
    EXPECT_EQ(cosine(0.0), 1.0);
}

// The reason is "cannot load <name>: " and the loader's own words; without
// a place for it the refusal is the same.
TEST(SharedLibrary, ALibraryThatCannotBeLoadedIsRefusedWithTheLoadersReason) {
    const test::TempDir folder("kelvo-sharedlibrary");
    const std::string noLibrary = folder.file("libnotalibrary.so");
    test::writeFile(noLibrary, std::string(4096, 'x'));
    const ProbeCopy unbound(KELVO_UNBOUND_PROBE);
    struct Case {
        std::string library;
        std::string reason;  // part of the loader's words
    };
    const Case cases[] = {
        {kNoSuchLibrary, "cannot open shared object file"},
        {folder.file("libmissing.so"), "cannot open shared object file"},
        {noLibrary, "invalid ELF header"},
        // Every function is bound at once, so that a missing one shows
        // here and not as a crash when it is first called.
        {unbound.path(), "undefined symbol: kelvo_probe_nowhere"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        std::string error;
        EXPECT_FALSE(SharedLibrary::open(c.library.c_str(), &error).has_value());
        EXPECT_TRUE(startsWith(error, "cannot load " + c.library + ": ")) << error;
        EXPECT_TRUE(contains(error, c.reason)) << error;
        EXPECT_FALSE(SharedLibrary::open(c.library.c_str(), nullptr).has_value());
    }
    // The unbound probe is a sound library when functions are bound on first
    // call: only the mode of the open refused it.
    void* lazy = ::dlopen(unbound.path(), RTLD_LAZY | RTLD_LOCAL);
    EXPECT_NE(lazy, nullptr) << ::dlerror();
    if (lazy != nullptr) ::dlclose(lazy);
}

// The first missing function is the reason; after it nothing more is looked
// up, and keep() refuses whether or not there is a place for the reason.
TEST(SharedLibrary, AMissingFunctionEndsTheLookUpsAndIsNamed) {
    for (const bool withReason : {true, false}) {
        SCOPED_TRACE(withReason ? "with a place for the reason" : "without one");
        auto lib = SharedLibrary::open(kMath, nullptr);
        ASSERT_TRUE(lib.has_value());
        double (*cosine)(double) = nullptr;
        int (*missing)() = nullptr;
        double (*sine)(double) = notLookedUp;
        int (*alsoMissing)() = nullptr;
        lib->resolve(cosine, "cos");
        lib->resolve(missing, "kelvo_no_such_function");
        lib->resolve(sine, "sin");
        lib->resolve(alsoMissing, "kelvo_no_other_function");

        EXPECT_NE(cosine, nullptr);
        EXPECT_EQ(missing, nullptr);
        EXPECT_EQ(sine, notLookedUp) << "a look-up after the miss changed its function";
        std::string error;
        EXPECT_FALSE(lib->keep(withReason ? &error : nullptr));
        if (!withReason) continue;
        EXPECT_TRUE(startsWith(error, "libm.so.6 lacks kelvo_no_such_function (")) << error;
        EXPECT_TRUE(contains(error, "undefined symbol: kelvo_no_such_function")) << error;
        EXPECT_EQ(error.back(), ')') << error;
        EXPECT_FALSE(contains(error, "kelvo_no_other_function")) << error;
    }
}

// A kept library stays mapped after the SharedLibrary is gone, so that the
// functions it gave can run until exit, and its names stay its own: they do
// not join the process's global ones.
TEST(SharedLibrary, AKeptLibraryStaysLoadedAndPrivate) {
    const ProbeCopy probe(KELVO_PROBE);
    ASSERT_FALSE(probe.loaded());
    int (*answer)() = nullptr;
    {
        std::string error;
        auto lib = SharedLibrary::open(probe.path(), &error);
        ASSERT_TRUE(lib.has_value()) << error;
        lib->resolve(answer, "kelvo_probe_answer");
        ASSERT_TRUE(lib->keep(&error)) << error;
    }

    EXPECT_TRUE(probe.loaded());
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(::dlsym(RTLD_DEFAULT, "kelvo_probe_answer"), nullptr);
}

// The object owns the library until keep(): one that goes without it (a
// caller that gave up half-way), or is moved from, closes it exactly once.
TEST(SharedLibrary, ALibraryNotKeptIsClosedWhenItsOwnerGoes) {
    const ProbeCopy probe(KELVO_PROBE);
    {
        auto lib = SharedLibrary::open(probe.path(), nullptr);
        ASSERT_TRUE(lib.has_value());
        auto moved = std::move(*lib);
        lib.reset();
        EXPECT_TRUE(probe.loaded()) << "the moved-from object closed the library";
    }
    EXPECT_FALSE(probe.loaded());
    static_assert(!std::is_copy_constructible_v<SharedLibrary>);
}

// Nothing of a library that lacks a function has run, so a refused keep()
// closes it again.
TEST(SharedLibrary, AFailedKeepClosesTheLibrary) {
    for (const bool withReason : {true, false}) {
        SCOPED_TRACE(withReason ? "with a place for the reason" : "without one");
        const ProbeCopy probe(KELVO_PROBE);
        auto lib = SharedLibrary::open(probe.path(), nullptr);
        ASSERT_TRUE(lib.has_value());
        ASSERT_TRUE(probe.loaded());
        int (*answer)() = nullptr;
        int (*missing)() = nullptr;
        lib->resolve(answer, "kelvo_probe_answer");
        lib->resolve(missing, "kelvo_probe_missing");

        std::string error;
        EXPECT_FALSE(lib->keep(withReason ? &error : nullptr));

        EXPECT_FALSE(probe.loaded());
        if (withReason) {
            EXPECT_TRUE(
                startsWith(error, std::string(probe.path()) + " lacks kelvo_probe_missing ("))
                << error;
        }
    }
}

// A table of two libm functions, made the way the program's tables of
// libcurl and SQLCipher are. loadOnce keeps one outcome per table type, so
// each test has its own (kTest); without kPassReason the table drops
// SharedLibrary's reason, as a table that gives none.
template <int kTest, bool kPassReason = true>
struct MathApi {
    double (*cosine)(double) = nullptr;
    double (*hypotenuse)(double, double) = nullptr;

    static inline std::atomic<int> opens{0};
    static inline std::string openedName;

    static std::optional<MathApi> open(const char* library, std::string* error) noexcept {
        ++opens;
        openedName = library;
        auto lib = SharedLibrary::open(library, kPassReason ? error : nullptr);
        if (!lib) return std::nullopt;
        MathApi api;
        lib->resolve(api.cosine, "cos");
        lib->resolve(api.hypotenuse, "hypot");
        if (!lib->keep(kPassReason ? error : nullptr)) return std::nullopt;
        return api;
    }
};

TEST(LoadOnce, TheFirstCallerLoadsTheTableAndEveryCallerGetsIt) {
    using Api = MathApi<1>;
    std::vector<const LoadedApi<Api>*> seen(8, nullptr);
    std::vector<std::thread> callers;
    for (auto& slot : seen) callers.emplace_back([&slot] { slot = &loadOnce<Api>(kMath); });
    for (auto& caller : callers) caller.join();

    EXPECT_EQ(Api::opens.load(), 1);
    EXPECT_EQ(Api::openedName, kMath);
    for (const auto* outcome : seen) EXPECT_EQ(outcome, seen[0]);
    ASSERT_TRUE(seen[0]->api.has_value()) << seen[0]->error;
    EXPECT_EQ(seen[0]->error, "");
    EXPECT_EQ(seen[0]->api->hypotenuse(6.0, 8.0), 10.0);
    EXPECT_EQ(seen[0]->api->cosine(0.0), 1.0);

    EXPECT_EQ(&loadOnce<Api>(kNoSuchLibrary), seen[0]) << "a later name is not tried";
    EXPECT_EQ(Api::opens.load(), 1);
}

// A failed attempt keeps the table's reason, or names the library when the
// table gave none, and is not made again.
TEST(LoadOnce, AFailedAttemptKeepsItsReasonAndIsNotRepeated) {
    const auto& reported = loadOnce<MathApi<2>>(kNoSuchLibrary);
    EXPECT_FALSE(reported.api.has_value());
    EXPECT_TRUE(startsWith(reported.error, std::string("cannot load ") + kNoSuchLibrary + ": "))
        << reported.error;
    EXPECT_TRUE(contains(reported.error, "cannot open shared object file")) << reported.error;

    const auto& silent = loadOnce<MathApi<3, false>>(kNoSuchLibrary);
    EXPECT_FALSE(silent.api.has_value());
    EXPECT_EQ(silent.error, std::string("cannot load ") + kNoSuchLibrary);

    EXPECT_EQ(&loadOnce<MathApi<2>>(kMath), &reported);
    EXPECT_FALSE(reported.api.has_value());
    EXPECT_EQ((MathApi<2>::opens.load()), 1);
    EXPECT_EQ((MathApi<3, false>::opens.load()), 1);
}

}  // namespace
}  // namespace kelvo
