#include <gtest/gtest.h>

#include <filesystem>

#include "kit/ui/router.h"

namespace quire::kit::ui {
namespace {

// A page that records its life and the route state it was made with.
struct Probe : Component {
  Probe(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {
    log.push_back("make " + this->name);
  }
  ~Probe() override { log.push_back("drop " + name); }
  void render(Frame&, draw::Rect) const override {}
  std::vector<std::string>& log;
  std::string name;
};

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() : router("/home") {
    for (const char* p : {"/home", "/a", "/b"}) {
      router.add_route(p, [this, p] { return std::make_unique<Probe>(log, p); });
    }
  }
  // Before the router: its last page writes here when the router drops it.
  std::vector<std::string> log;
  Router router;
};

TEST_F(RouterTest, StateIsReadBackByItsTypeAndAnythingElseIsNone) {
  router.navigate("/a", std::filesystem::path("/novels/x.txt"));
  ASSERT_NE(router.state<std::filesystem::path>(), nullptr);
  EXPECT_EQ(*router.state<std::filesystem::path>(), "/novels/x.txt");
  EXPECT_EQ(router.state<std::string>(), nullptr);  // another type reads as none
  router.navigate("/b");
  EXPECT_EQ(router.state<std::filesystem::path>(), nullptr);  // no state
}

TEST_F(RouterTest, BackAndForwardAlongTheVisitedEntries) {
  EXPECT_FALSE(router.back());  // at the first entry
  EXPECT_EQ(router.path(), "/home");
  router.navigate("/a", 1);
  router.navigate("/b", 2);
  EXPECT_FALSE(router.forward());  // at the last entry
  EXPECT_TRUE(router.back());
  EXPECT_EQ(router.path(), "/a");
  EXPECT_EQ(*router.state<int>(), 1);  // the entry keeps its state
  EXPECT_TRUE(router.back());
  EXPECT_TRUE(router.forward());
  EXPECT_TRUE(router.forward());
  EXPECT_EQ(router.path(), "/b");
  router.back();
  router.navigate("/home");  // drops the entries after the current one
  EXPECT_FALSE(router.forward());
  EXPECT_EQ(router.entries().size(), 3u);
}

TEST_F(RouterTest, APageIsMadeForEachEntryAndTheOldOneGoesFirst) {
  Component* home = router.page();
  EXPECT_EQ(router.page(), home);  // no change, same page
  router.navigate("/a");
  router.page();
  router.back();
  router.page();
  EXPECT_EQ(log, (std::vector<std::string>{"make /home", "drop /home", "make /a", "drop /a",
                                           "make /home"}));
  router.navigate("/missing");
  EXPECT_EQ(router.page(), nullptr);  // a path without a page
  EXPECT_TRUE(router.back());
  EXPECT_NE(router.page(), nullptr);
}

}  // namespace
}  // namespace quire::kit::ui
