/*
 * Tests the preset library's free functions, which resolve the presets directory from
 * XDG_CONFIG_HOME, HOME or the password database, save presets atomically under sanitised file
 * stems, load them within a size limit, list factory and user presets in one sorted list, and
 * remove user files. Each test builds a TempConfigDir first, and the tests expect
 * get_presets_dir() to resolve to its presets() path, so every save, load and list stays inside
 * it. The helpers below derive presets from one factory preset and compare sorted directory
 * listings, so the checks do not depend on the order the file system returns. Errors are checked
 * by kind and by their exact display text, including the system error number.
 */
#include "plugin/presets/factory_presets.hpp"
#include "plugin/presets/preset_library.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessellgrove {
namespace {

using preset_tests::read_file;
using preset_tests::set_env;
using preset_tests::TempConfigDir;
using preset_tests::write_file;

namespace fs = std::filesystem;

// Copies the factory "Radio Static" preset and changes only its name, so two calls with the same
// name compare equal; the dereference needs that factory name to exist.
TessellgrovePreset named(const std::string& name) {
    TessellgrovePreset p = *FACTORY_PRESETS.find("Radio Static");
    p.name = name;
    return p;
}

// Keeps list order, so tests can compare the library's sorting against an expected sequence.
std::vector<std::string> names_of(const std::vector<PresetEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) {
        out.push_back(e.name);
    }
    return out;
}

// Sorted so that comparisons against expected file sets do not depend on the order the directory
// hands out entries; also shows that no temporary file is left behind.
std::vector<std::string> dir_listing(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Each case sets both variables and compares the resolved directory: an absolute XDG_CONFIG_HOME
// is used as given, while a relative or empty one is ignored in favour of HOME/.config, and a
// relative HOME is still accepted.
TEST(PresetsDir, EnvironmentRules) {
    TempConfigDir tmp;
    // Every resolved directory ends in this fixed tail below the configuration root, e.g. /x/cfg
    // gives /x/cfg/corvalune/tessellgrove/Presets.
    const fs::path tail = fs::path("corvalune") / "tessellgrove" / "Presets";
    const struct {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::string expected;
    } cases[] = {
        {"/x/cfg", "/home/u", "/x/cfg"},
        {"/x/cfg/", "/home/u", "/x/cfg"},
        {"cfg", "/home/u", "/home/u/.config"},
        {"", "/home/u", "/home/u/.config"},
        {std::nullopt, "/home/u", "/home/u/.config"},
        {std::nullopt, "relative", "relative/.config"},
    };
    for (const auto& c : cases) {
        set_env("XDG_CONFIG_HOME", c.xdg);
        set_env("HOME", c.home);
        const auto dir = get_presets_dir();
        ASSERT_TRUE(dir.has_value());
        // Both sides are normalised so the trailing-slash case "/x/cfg/" counts as equal to
        // "/x/cfg".
        EXPECT_EQ(dir->lexically_normal(), (fs::path(c.expected) / tail).lexically_normal());
    }
    // Without HOME: the password database entry of the real user.
    set_env("XDG_CONFIG_HOME", std::nullopt);
    // An unset HOME and an empty HOME must both fall back to the password database home of the
    // real user ID.
    for (const std::optional<std::string>& home : {std::optional<std::string>(), std::optional<std::string>("")}) {
        set_env("HOME", home);
        const passwd* pw = ::getpwuid(::getuid());
        const auto dir = get_presets_dir();
        // When that entry is missing or has no home directory there is nothing to fall back on, so
        // no directory may be returned.
        if (pw == nullptr || pw->pw_dir == nullptr || pw->pw_dir[0] == '\0') {
            EXPECT_FALSE(dir.has_value());
        } else {
            ASSERT_TRUE(dir.has_value());
            EXPECT_EQ(*dir, fs::path(pw->pw_dir) / ".config" / tail);
        }
    }
}

// With neither variable set and a real user that has no password entry
// there is no configuration directory, and saving says so.
TEST(PresetsDir, NoHomeAnywhereMeansNoDirectory) {
    // Only root can switch to a user ID that has no password entry, so other runs skip the test.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to become a user without a password entry";
    }
    TempConfigDir tmp;
    // Counts upward until getpwuid finds no entry, giving a user ID with no home directory in the
    // database.
    uid_t uid = 54321;
    while (::getpwuid(uid) != nullptr) {
        ++uid;
    }
    // The check runs in a forked child, so unsetting the environment and the irreversible setuid
    // never reach the test process; the child reports the outcome through its exit code.
    EXPECT_EXIT(
        {
            set_env("XDG_CONFIG_HOME", std::nullopt);
            set_env("HOME", std::nullopt);
            if (::setuid(uid) != 0) {
                // A distinct code from the 1 used for a wrong outcome, so a failed setuid cannot
                // pass as success.
                std::_Exit(3);
            }
            const bool none = !get_presets_dir().has_value();
            const auto saved = save_preset(named("X"));
            const bool refused = !saved.has_value() && saved.error().to_string() == "Could not find preset directory";
            std::_Exit(none && refused && list_all_presets().size() == 28 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Listing without a presets directory still yields the 28 factory presets and must not create the
// configuration directory.
TEST(PresetsDir, NothingIsCreatedByListing) {
    TempConfigDir tmp;
    EXPECT_EQ(get_presets_dir(), tmp.presets());
    EXPECT_EQ(list_all_presets().size(), 28u);
    EXPECT_FALSE(fs::exists(tmp.config()));
}

// Each error kind has a fixed display prefix; io_errno renders the system message with the error
// number appended.
TEST(PresetError, DisplayTexts) {
    EXPECT_EQ(PresetError::io("boom").to_string(), "IO error: boom");
    EXPECT_EQ(PresetError::io_errno(2).to_string(), "IO error: No such file or directory (os error 2)");
    EXPECT_EQ(PresetError::json("missing field `mix`").to_string(), "JSON error: missing field `mix`");
    EXPECT_EQ(PresetError::no_preset_directory().to_string(), "Could not find preset directory");
}

// Each case saves into a fresh directory and checks the resulting file name: characters from the
// replaced set become underscores, the characters the library counts as invisible are trimmed from
// both ends, and other text (dots, tabs, non-ASCII) is kept.
TEST(PresetSave, FileStemsFromNames) {
    const struct {
        std::string name;
        std::string file;
    } cases[] = {
        {"Bass: Deep/Low", "Bass_ Deep_Low.tessellgrove"},
        {"  Pad  ", "Pad.tessellgrove"},
        {"a\"*/:<>?\\|b", "a_________b.tessellgrove"},
        {"\xC2\xA0Pad\xE2\x80\x83", "Pad.tessellgrove"},
        {"Lead.v2", "Lead.v2.tessellgrove"},
        {"Café ☕", "Café ☕.tessellgrove"},
        {"\xE2\x80\x8B" "A", "\xE2\x80\x8B" "A.tessellgrove"}, // invisible only in part: kept as is
        {"?", "_.tessellgrove"},
        {"Tab\tInside", "Tab\tInside.tessellgrove"},
        {"..", "...tessellgrove"},
    };
    for (const auto& c : cases) {
        // A new temporary directory per case, so every listing holds exactly the one file just
        // saved.
        TempConfigDir tmp;
        const auto saved = save_preset(named(c.name));
        ASSERT_TRUE(saved.has_value()) << c.name << ": " << saved.error().to_string();
        EXPECT_EQ(*saved, tmp.presets() / c.file);
        EXPECT_EQ(dir_listing(tmp.presets()), std::vector<std::string>{c.file}) << c.name;
        const auto loaded = load_preset(*saved);
        ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
        // Only the file stem is sanitised; the name inside the file keeps the text exactly as
        // typed.
        EXPECT_EQ(*loaded, named(c.name)); // the name field keeps what was typed
        const auto list = list_all_presets();
        // Strips the 13-byte extension, e.g. "Pad.tessellgrove" gives "Pad", which is the name the
        // listing shows for the user entry.
        const std::string stem = c.file.substr(0, c.file.size() - std::string(".tessellgrove").size());
        // Exactly one user entry must carry that stem, so the saved file is listed once and under
        // its stem.
        EXPECT_EQ(std::count_if(list.begin(), list.end(),
                                [&](const PresetEntry& e) { return !e.is_factory() && e.name == stem; }),
                  1)
            << c.name;
    }
}

// A stem with nothing visible would be the hidden ".tessellgrove" (never
// listed) or an entry without a readable name: refused before anything is
// created on disk.
TEST(PresetSave, NamesWithNothingVisibleAreRefused) {
    // Each name consists only of characters the library treats as invisible, so trimming leaves an
    // empty stem.
    const char* const names[] = {
        "", "   ", "\xC2\x85", "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\x8B", "\xEF\xBB\xBF", "\xC2\xAD",
        "\t\n", " \xE2\x80\x8B\xC2\x85\xE2\x81\xA0 ", "\x01",
    };
    for (const char* name : names) {
        TempConfigDir tmp;
        const auto saved = save_preset(named(name));
        ASSERT_FALSE(saved.has_value()) << testing::PrintToString(name);
        EXPECT_EQ(saved.error().kind(), PresetError::Kind::EmptyName);
        EXPECT_EQ(saved.error().to_string(), "Preset name has no visible characters");
        // The refusal comes before any directory is created, so the configuration path must not
        // exist afterwards.
        EXPECT_FALSE(fs::exists(tmp.config())) << testing::PrintToString(name);
        // NoReplace mode is refused the same way, and the listing still holds only the 28 factory
        // presets.
        EXPECT_FALSE(save_preset(named(name), SaveMode::NoReplace).has_value());
        EXPECT_EQ(list_all_presets().size(), 28u);
    }
}

// Without permission to replace, a save whose file exists (same name, or a
// name that maps to the same stem) writes nothing and names the preset that
// is there; replacing it is a separate, explicit save.
TEST(PresetSave, NoReplaceKeepsTheExistingFile) {
    // Each pair of names maps to the same file stem (listed); the second save must be refused with
    // that stem in the error.
    const struct {
        const char* first;
        const char* second;
        const char* listed;
    } cases[] = {
        {"Drums: tight", "Drums? tight", "Drums_ tight"},
        {"Same", "Same", "Same"},
        {"  Pad", "Pad\xC2\xA0", "Pad"},
        {"a/b", "a\\b", "a_b"},
    };
    for (const auto& c : cases) {
        TempConfigDir tmp;
        ASSERT_TRUE(save_preset(named(c.first), SaveMode::NoReplace).has_value()) << c.first;
        const std::string file = std::string(c.listed) + ".tessellgrove";
        // Captured so the refused save can be shown to have left the file's bytes unchanged.
        const std::string before = read_file(tmp.presets() / file);

        TessellgrovePreset other = named(c.second);
        other.mix = 0.125f;
        const auto refused = save_preset(other, SaveMode::NoReplace);
        ASSERT_FALSE(refused.has_value()) << c.second;
        EXPECT_EQ(refused.error().kind(), PresetError::Kind::AlreadyExists);
        // The error message carries the listed stem, not the second name as typed.
        EXPECT_EQ(refused.error().message(), c.listed);
        EXPECT_EQ(refused.error().to_string(), "Preset '" + std::string(c.listed) + "' already exists");
        EXPECT_EQ(read_file(tmp.presets() / file), before);
        // A refused save must not leave its temporary file in the directory.
        EXPECT_EQ(dir_listing(tmp.presets()), std::vector<std::string>{file}) << "no temporary file left";

        // Replace mode overwrites the same file, and its contents become the second preset's JSON
        // exactly.
        const auto replaced = save_preset(other, SaveMode::Replace);
        ASSERT_TRUE(replaced.has_value());
        EXPECT_EQ(read_file(*replaced), other.to_json());
    }
}

// Two savers race for each of many new names without permission to replace:
// exactly one wins each name, and the file holds the winner's text, also
// when the file appears between the existence check and the rename.
TEST(PresetSave, RacingNoReplaceSavesHaveOneWinnerPerName) {
    TempConfigDir tmp;
    // Each of the two threads tries every name N0 to N149 once.
    constexpr int names = 150;
    // One flag per name and thread at index i * 2 + who, so the threads write to different
    // elements.
    std::vector<int> winner(names * 2, 0);
    std::atomic<int> other_failures{0};
    const auto saver = [&](int who) {
        for (int i = 0; i < names; ++i) {
            TessellgrovePreset p = named("N" + std::to_string(i));
            p.swarm_count = who;
            const auto saved = save_preset(p, SaveMode::NoReplace);
            if (saved.has_value()) {
                // A successful NoReplace save marks this thread as the winner of name i.
                winner[static_cast<std::size_t>(i * 2 + who)] = 1;
            } else if (saved.error().kind() != PresetError::Kind::AlreadyExists) {
                ++other_failures;
            }
        }
    };
    // Creates the presets directory up front so the race only concerns the preset files, not
    // directory creation.
    ASSERT_TRUE(save_preset(named("warm-up")).has_value()); // the directory exists before the race
    std::thread t0(saver, 0);
    std::thread t1(saver, 1);
    t0.join();
    t1.join();
    EXPECT_EQ(other_failures.load(), 0);
    for (int i = 0; i < names; ++i) {
        // Exactly one of the two flags for each name may be set.
        const int wins = winner[static_cast<std::size_t>(i * 2)] + winner[static_cast<std::size_t>(i * 2 + 1)];
        ASSERT_EQ(wins, 1) << "N" << i;
        const auto loaded = load_preset(tmp.presets() / ("N" + std::to_string(i) + ".tessellgrove"));
        ASSERT_TRUE(loaded.has_value());
        // The file must hold the winner's content: thread 0 writes swarm_count 0 and thread 1
        // writes 1.
        EXPECT_EQ(loaded->swarm_count, winner[static_cast<std::size_t>(i * 2)] == 1 ? 0 : 1) << "N" << i;
    }
    // 150 race files plus the warm-up file; any leftover temporary file would raise the count.
    EXPECT_EQ(dir_listing(tmp.presets()).size(), static_cast<std::size_t>(names + 1));
}

// Listed names replace ill-formed UTF-8 by U+FFFD and can coincide; the key
// of each entry still names its own file.
TEST(PresetList, KeysTellFilesWithTheSameListedNameApart) {
    TempConfigDir tmp;
    const fs::path dir = tmp.presets();
    // Created by hand because these files are written directly, not through save_preset.
    fs::create_directories(dir);
    for (const char* f : {"A\xFF.tessellgrove", "A\xFE.tessellgrove", "A\xEF\xBF\xBD.tessellgrove",
                          "100%.tessellgrove"}) {
        // The file contents do not matter for listing; only the file names are under test.
        write_file(dir / f, "{}");
    }
    std::vector<std::pair<std::string, std::string>> users; // key, path's file name
    for (const auto& e : list_all_presets()) {
        if (!e.is_factory()) {
            users.emplace_back(e.key, e.path.filename().string());
            // Both non-UTF-8 names and the file that is already valid UTF-8 list under the same
            // displayed name; "100%" keeps its percent sign in the name.
            EXPECT_EQ(e.key == "100%25" ? "100%" : "A\xEF\xBF\xBD", e.name);
        } else {
            // Factory entries have no file, so their key stays empty.
            EXPECT_TRUE(e.key.empty());
        }
    }
    std::sort(users.begin(), users.end());
    // Keys percent-encode each byte that is not valid UTF-8 and the percent sign itself, so every
    // key names one file: "100%" becomes "100%25" and a byte FE becomes "%FE", while valid UTF-8
    // stays as it is.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"100%25", "100%.tessellgrove"},
        {"A%FE", "A\xFE.tessellgrove"},
        {"A%FF", "A\xFF.tessellgrove"},
        {"A\xEF\xBF\xBD", "A\xEF\xBF\xBD.tessellgrove"},
    };
    EXPECT_EQ(users, expected);
}

// A plain save with the default mode replaces an existing file of the same name.
TEST(PresetSave, SecondSaveReplacesFirstAndLeavesNoTemporaryFiles) {
    TempConfigDir tmp;
    TessellgrovePreset first = named("Twice");
    TessellgrovePreset second = named("Twice");
    second.mix = 0.125f;
    ASSERT_TRUE(save_preset(first).has_value());
    ASSERT_TRUE(save_preset(second).has_value());
    EXPECT_EQ(dir_listing(tmp.presets()), std::vector<std::string>{"Twice.tessellgrove"});
    // The file holds only the second save's JSON, with nothing appended or left over from the
    // first.
    EXPECT_EQ(read_file(tmp.presets() / "Twice.tessellgrove"), second.to_json());
}

TEST(PresetSave, FilePermissionsFollowTheUmask) {
    TempConfigDir tmp;
    // With umask 027, new files get 0666 & ~027 = 0640 and new directories 0777 & ~027 = 0750; the
    // old mask is restored right after the save.
    const mode_t old = ::umask(027);
    const auto saved = save_preset(named("Perm"));
    ::umask(old);
    ASSERT_TRUE(saved.has_value());
    struct stat st {};
    ASSERT_EQ(::stat(saved->c_str(), &st), 0);
    // The saved file's mode bits must come from the umask alone, not from a fixed mode set by the
    // library.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_EQ(::stat(tmp.presets().c_str(), &st), 0);
    // The presets directory is created by the same save and follows the umask too.
    EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST(PresetSave, NulInNameFailsWithoutWriting) {
    TempConfigDir tmp;
    // The explicit length keeps the embedded NUL, which a path handed to the operating system
    // cannot contain.
    const auto saved = save_preset(named(std::string("bad\0name", 8)));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind(), PresetError::Kind::Io);
    // The failure comes before the directory is created.
    EXPECT_FALSE(fs::exists(tmp.config()));
}

TEST(PresetSave, UnusableDirectoryIsAnIoError) {
    TempConfigDir tmp;
    // A regular file where the configuration directory should be makes directory creation fail
    // with error 20.
    write_file(tmp.config(), "a file where the directory should be");
    const auto saved = save_preset(named("X"));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().to_string(), "IO error: Not a directory (os error 20)");

    // A directory standing where the file goes: the rename fails and the
    // temporary file is cleaned up.
    TempConfigDir other;
    // A directory already occupying the target file name makes the final rename fail.
    fs::create_directories(other.presets() / "Dir.tessellgrove");
    const auto over_dir = save_preset(named("Dir"));
    ASSERT_FALSE(over_dir.has_value());
    EXPECT_EQ(over_dir.error().kind(), PresetError::Kind::Io);
    // Only that directory is left, so the temporary file was removed after the failed rename.
    EXPECT_EQ(dir_listing(other.presets()), std::vector<std::string>{"Dir.tessellgrove"});
}

TEST(PresetSave, OverlongNameFailsCleanly) {
    TempConfigDir tmp;
    // 250 bytes of stem plus the 13-byte extension give a 263-byte file name, which the file
    // system rejects as too long.
    const auto saved = save_preset(named(std::string(250, 'x')));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().to_string(), "IO error: File name too long (os error 36)");
    // Nothing is left in the presets directory after that failure.
    EXPECT_TRUE(dir_listing(tmp.presets()).empty());
}

// Two writers race on one name while a reader keeps loading it: every load
// that finds the file sees one writer's complete text.
TEST(PresetSave, ConcurrentSavesOfOneNameNeverMixBytes) {
    // The two presets share the name Race but differ in several fields, so a load that mixed their
    // bytes could not compare equal to either.
    TempConfigDir tmp;
    TessellgrovePreset a = named("Race");
    TessellgrovePreset b = named("Race");
    b.mix = 0.25f;
    b.lock_freq = 4321.5f;
    b.swarm_count = 13;
    // The reader keeps loading until both writers have finished their 300 saves.
    std::atomic<int> writers_left{2};
    std::atomic<int> failures{0};
    const auto writer = [&](const TessellgrovePreset& p) {
        for (int i = 0; i < 300; ++i) {
            if (!save_preset(p).has_value()) {
                ++failures;
            }
        }
        --writers_left;
    };
    std::thread ta(writer, std::cref(a));
    std::thread tb(writer, std::cref(b));
    int loads = 0;
    int bad = 0;
    const fs::path path = tmp.presets() / "Race.tessellgrove";
    while (writers_left.load() > 0) {
        const auto loaded = load_preset(path);
        if (loaded.has_value()) {
            ++loads;
            // A successful load must equal one writer's preset exactly; anything else counts as a
            // torn read.
            if (!(*loaded == a || *loaded == b)) {
                ++bad;
            }
        } else if (loaded.error().to_string() != "IO error: No such file or directory (os error 2)") {
            ++bad;
        }
    }
    ta.join();
    tb.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(bad, 0);
    const auto last = load_preset(path);
    ASSERT_TRUE(last.has_value());
    EXPECT_TRUE(*last == a || *last == b);
    // Repeated replacement must not leave temporary files behind.
    EXPECT_EQ(dir_listing(tmp.presets()), std::vector<std::string>{"Race.tessellgrove"});
    // Records how many loads succeeded during the race in the test report, since the timing varies
    // from run to run.
    RecordProperty("loads_during_race", loads);
}

TEST(PresetLoad, Failures) {
    TempConfigDir tmp;
    const fs::path dir = tmp.presets();
    fs::create_directories(dir);
    write_file(dir / "BadUtf8.tessellgrove", "{\"name\":\"\xff\"}");
    write_file(dir / "Broken.tessellgrove", "{ not json");
    write_file(dir / "Empty.tessellgrove", "");
    // One byte over max_preset_file_size; together with ExactlyTheSizeLimitIsRead this shows the
    // limit is inclusive.
    write_file(dir / "Big.tessellgrove", std::string(max_preset_file_size + 1, ' '));
    fs::create_directories(dir / "Folder.tessellgrove");
    // /dev/zero never ends, so only a bounded read can turn this into an error instead of an
    // endless load.
    fs::create_symlink("/dev/zero", dir / "Zero.tessellgrove");
    // A named pipe with no writer; the case below expects it to read as empty rather than block.
    ASSERT_EQ(::mkfifo((dir / "Fifo.tessellgrove").c_str(), 0600), 0);
    const struct {
        const char* file;
        PresetError::Kind kind;
        // Each case names the file, the expected error kind and, where the text is fixed, the
        // exact display string.
        const char* text; // exact display text, or nullptr
    } cases[] = {
        {"Missing.tessellgrove", PresetError::Kind::Io, "IO error: No such file or directory (os error 2)"},
        {"BadUtf8.tessellgrove", PresetError::Kind::Io, "IO error: stream did not contain valid UTF-8"},
        {"Broken.tessellgrove", PresetError::Kind::Json, nullptr},
        {"Empty.tessellgrove", PresetError::Kind::Json, nullptr},
        {"Big.tessellgrove", PresetError::Kind::Io, nullptr},
        {"Folder.tessellgrove", PresetError::Kind::Io, "IO error: Is a directory (os error 21)"},
        {"Zero.tessellgrove", PresetError::Kind::Io, nullptr},
        {"Fifo.tessellgrove", PresetError::Kind::Json, nullptr}, // no writer: reads as empty, never blocks
    };
    for (const auto& c : cases) {
        const auto r = load_preset(dir / c.file);
        ASSERT_FALSE(r.has_value()) << c.file;
        EXPECT_EQ(r.error().kind(), c.kind) << c.file << ": " << r.error().to_string();
        if (c.text != nullptr) {
            EXPECT_EQ(r.error().to_string(), c.text);
        }
    }
}

TEST(PresetLoad, ExactlyTheSizeLimitIsRead) {
    TempConfigDir tmp;
    std::string text = named("Padded").to_json();
    // Pads the valid JSON with trailing spaces to exactly the limit; the spaces are trailing
    // whitespace the parser accepts.
    text.resize(max_preset_file_size, ' ');
    write_file(tmp.presets() / "Padded.tessellgrove", text);
    const auto r = load_preset(tmp.presets() / "Padded.tessellgrove");
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(*r, named("Padded"));
}

// With an empty user directory the list is just the factory presets in sorted order.
TEST(PresetList, FactoryOrderWithEmptyDirectory) {
    TempConfigDir tmp;
    fs::create_directories(tmp.presets());
    const auto list = list_all_presets();
    const std::vector<std::string> expected = {
        "Ambient Wash", "Bass Transformer", "Broken Transmission", "Combover", "Dense Texture",
        "Folded Harmonics", "Glitch Rhythm", "Granular Chaos", "Gritty Edge", "Harsh Metallic", "Init",
        "Keys Sparkle", "Lo-Fi Warmth", "Metallic Shimmer", "Octave Wobble", "Organ Swell", "Pad Thickener",
        "Radio Static", "Rhythmic Pulse", "Robot Voice", "Sci-Fi Scanner", "Slow Drift", "Spectral Cloud",
        "Stepped Destruction", "Synth Vowels", "Talking Synth", "Vowel Sweep", "Warm Chorus",
    };
    EXPECT_EQ(names_of(list), expected);
    for (const auto& e : list) {
        EXPECT_TRUE(e.is_factory());
        // For factory entries the listed name and the preset's own name field agree.
        EXPECT_EQ(e.preset.name, e.name);
    }
}

TEST(PresetList, WhichFilesAreListedAndUnderWhatName) {
    TempConfigDir tmp;
    const fs::path dir = tmp.presets();
    fs::create_directories(dir);
    // Only names whose last extension after a non-leading dot is exactly "tessellgrove" are
    // listed: case differs in the first, the extension is hidden or missing in "tessellgrove" and
    // ".tessellgrove", and ".bak" is a different extension.
    for (const char* f : {"Lead.TESSELLGROVE", "Lead.json", "Lead.alt.tessellgrove", "tessellgrove",
                          ".tessellgrove", "Lead.tessellgrove.bak", "Lead.tessellgrove", "..tessellgrove",
                          "\xff" "bad.tessellgrove"}) {
        write_file(dir / f, "{}");
    }
    // A directory with the extension is still listed, as "Folder".
    fs::create_directories(dir / "Folder.tessellgrove");
    auto list = list_all_presets();
    std::vector<std::string> users;
    for (const auto& e : list) {
        if (!e.is_factory()) {
            users.push_back(e.name);
            // Every user entry points into the presets directory.
            EXPECT_EQ(e.path.parent_path(), dir);
        }
    }
    std::sort(users.begin(), users.end());
    // "..tessellgrove" lists as "." (stem before the last dot), and the byte that is not UTF-8 is
    // replaced in the listed name.
    const std::vector<std::string> expected = {".", "Folder", "Lead", "Lead.alt", "\xEF\xBF\xBD" "bad"};
    EXPECT_EQ(users, expected);
}

TEST(PresetList, SortIsStableByLowerCaseKey) {
    TempConfigDir tmp;
    const fs::path dir = tmp.presets();
    fs::create_directories(dir);
    // Nine user files next to the 28 factory presets give the 37 entries checked below.
    for (const char* f : {"b", "A", "a", "init", "Äpfel", "Zebra", "ΣΑΣ", "σας", "İ"}) {
        write_file(dir / (std::string(f) + ".tessellgrove"), "{}");
    }
    // The order in which the directory hands out entries decides ties.
    std::vector<std::string> dir_order;
    {
        // Reads the directory's own entry order, which decides the order of entries whose keys are
        // equal.
        DIR* d = ::opendir(dir.c_str());
        ASSERT_NE(d, nullptr);
        while (const dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") {
                // Strips the extension so positions can be looked up by listed name.
                dir_order.push_back(n.substr(0, n.size() - std::string(".tessellgrove").size()));
            }
        }
        ::closedir(d);
    }
    // Position of a name in directory order; it is compared only between names with equal keys.
    const auto pos = [&](const std::string& n) {
        return std::find(dir_order.begin(), dir_order.end(), n) - dir_order.begin();
    };
    const auto names = names_of(list_all_presets());
    // 28 factory presets plus the nine user files.
    ASSERT_EQ(names.size(), 37u);
    const auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };

    // "A" and "a" are adjacent, first of all and in directory order; "b"
    // follows "ambient wash" ("a" is its prefix) and precedes "bass ...".
    const auto first_a = std::min(at("A"), at("a"));
    EXPECT_EQ(first_a, 0);
    EXPECT_EQ(std::max(at("A"), at("a")), first_a + 1);
    EXPECT_EQ(names[static_cast<std::size_t>(first_a)], pos("A") < pos("a") ? "A" : "a");
    // The lower-case "a" key is a prefix of "ambient wash", so both A entries come first.
    EXPECT_EQ(at("Ambient Wash"), 2);
    EXPECT_EQ(at("b"), 3);
    // "b" is a prefix of "bass transformer" and so sorts before it.
    EXPECT_EQ(at("Bass Transformer"), 4);
    // Factory "Init" ahead of the user "init" of the same key.
    EXPECT_EQ(at("init"), at("Init") + 1);
    // Non-ASCII keys sort by their UTF-8 bytes after ASCII ("äpfel" > "zebra"),
    // and "ΣΑΣ" has the same key as "σας" (final sigma), keeping directory order.
    EXPECT_GT(at("Äpfel"), at("Zebra"));
    EXPECT_EQ(std::abs(at("ΣΑΣ") - at("σας")), 1);
    EXPECT_EQ(at("ΣΑΣ") < at("σας"), pos("ΣΑΣ") < pos("σας"));
    // "İ" lower-cases to "i" + U+0307 and sorts right after the "i..." names.
    EXPECT_LT(at("init"), at("İ"));
    EXPECT_LT(at("İ"), at("Keys Sparkle"));
}

// Saving a user preset named Init yields two list entries with the same name.
TEST(PresetList, UserInitBesideFactoryInit) {
    TempConfigDir tmp;
    ASSERT_TRUE(save_preset(named("Init")).has_value());
    const auto list = list_all_presets();
    std::vector<const PresetEntry*> inits;
    for (const auto& e : list) {
        if (e.name == "Init") {
            inits.push_back(&e);
        }
    }
    ASSERT_EQ(inits.size(), 2u);
    // The factory entry comes first, and the user entry points to its file.
    EXPECT_TRUE(inits[0]->is_factory());
    EXPECT_FALSE(inits[1]->is_factory());
    EXPECT_EQ(inits[1]->path, tmp.presets() / "Init.tessellgrove");
}

// remove_preset_file returns an empty optional on success and the system error otherwise, here
// error 2 once the file is gone.
TEST(PresetRemove, RemovesFileOrReportsTheSystemError) {
    TempConfigDir tmp;
    const auto saved = save_preset(named("Gone"));
    ASSERT_TRUE(saved.has_value());
    EXPECT_FALSE(remove_preset_file(*saved).has_value());
    EXPECT_FALSE(fs::exists(*saved));
    const auto again = remove_preset_file(*saved);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->to_string(), "IO error: No such file or directory (os error 2)");
}

// The last dot splits the name, but a dot at the very start does not count, ".." has no extension,
// and a trailing dot gives an empty extension.
TEST(SplitFileName, ExtensionRules) {
    const struct {
        const char* name;
        const char* stem;
        const char* ext; // nullptr: none
    } cases[] = {
        {"a.b", "a", "b"}, {"a.b.c", "a.b", "c"}, {"abc", "abc", nullptr}, {".abc", ".abc", nullptr},
        {"..abc", ".", "abc"}, {"a.", "a", ""}, {"..", "..", nullptr},
    };
    for (const auto& c : cases) {
        const auto [stem, ext] = split_file_name(c.name);
        EXPECT_EQ(stem, c.stem) << c.name;
        EXPECT_EQ(ext.has_value(), c.ext != nullptr) << c.name;
        if (ext && c.ext) {
            EXPECT_EQ(*ext, c.ext);
        }
    }
}

} // namespace
} // namespace tessellgrove
