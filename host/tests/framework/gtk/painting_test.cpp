// The engine paints with the processor (and a two-thread software rasterizer) only where no
// render node can be opened, and never against the user's own choice.
#include "framework/gtk/painting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/files.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Restores the variable as it was when the test ends.
class SavedVariable {
 public:
  // The pointer itself is kept, so the name must outlive the object; the test passes string
  // literals. The value is copied, because a later setenv or unsetenv may invalidate what getenv
  // returned.
  explicit SavedVariable(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) value_ = v;
  }
  ~SavedVariable() {
    if (value_)
      ::setenv(name_, value_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  // Empty when the variable was not set, which differs from set to "": the destructor then unsets
  // it.
  std::optional<std::string> value_;
};

TEST(Painting, ProcessorPaintsOnlyWithoutAnOpenableRenderNode) {
  struct Case {
    const char* what;
    void (*lay)(const fs::path& dri);
    bool lacks;
  };
  const Case cases[] = {
      {"no folder", [](const fs::path&) {}, true},
      {"empty folder", [](const fs::path& d) { fs::create_directories(d); }, true},
      {"a display card alone",
       [](const fs::path& d) {
         fs::create_directories(d);
         std::ofstream(d / "card0").put('x');
       },
       true},
      {"a render node's link to nothing",
       [](const fs::path& d) {
         // The link's target is not created, so the folder lists a renderD128 that cannot be
         // opened. Looking at names alone would get this case wrong.
         fs::create_directories(d);
         fs::create_symlink(d / "gone", d / "renderD128");
       },
       true},
      {"a render node",
       [](const fs::path& d) {
         fs::create_directories(d);
         std::ofstream(d / "card0").put('x');
         std::ofstream(d / "renderD128").put('x');
       },
       false},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so that no node laid for one case is seen by the next.
    TempDir tmp;
    const fs::path dri = tmp.path() / "dri";
    c.lay(dri);
    EXPECT_EQ(lacks_render_node(dri), c.lacks) << c.what;
  }
}

TEST(Painting, TheUsersChoiceStands) {
  SavedVariable saved_painting("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
  SavedVariable saved_threads("LP_NUM_THREADS");
  TempDir tmp;
  const fs::path none = tmp.path() / "none";
  const fs::path gpu = tmp.path() / "gpu";
  fs::create_directories(gpu);
  std::ofstream(gpu / "renderD128").put('x');
  // Keeps "not set" apart from "set to an empty string".
  const auto value = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };

  ::unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
  ::unsetenv("LP_NUM_THREADS");
  // The folder with a node goes first: choose_painting(none) sets both variables, and they would
  // then be there for any later call to find.
  choose_painting(gpu);
  EXPECT_EQ(value("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), std::nullopt);
  EXPECT_EQ(value("LP_NUM_THREADS"), std::nullopt);
  choose_painting(none);
  EXPECT_EQ(value("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "1");
  EXPECT_EQ(value("LP_NUM_THREADS"), "2");

  ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0", 1);
  ::setenv("LP_NUM_THREADS", "8", 1);
  // "0" and "8" differ from the "1" and "2" set above, so an overwritten choice would show.
  choose_painting(none);
  EXPECT_EQ(value("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "0");
  EXPECT_EQ(value("LP_NUM_THREADS"), "8");
}

}  // namespace
}  // namespace vl
