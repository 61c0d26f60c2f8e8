/*
 * Drives the UI loop through TestDriver, which mounts a component, presses keys, moves time
 * forward and hands back the screen as lines. The tests cover when and on which thread callbacks
 * run, what ending a Scope does to work in progress, how a modal shares the screen and keys with
 * its page, and how focus is stacked. The callbacks write to local variables of the test, so these
 * must outlive whatever may still run.
 */
#include <gtest/gtest.h>

#include <thread>

#include "kit/draw/paragraph.h"
#include "kit/ui/focus.h"
#include "kit/ui/scope.h"
#include "kit/ui/test_driver.h"

namespace quire::kit::ui {
namespace {

using namespace std::chrono_literals;

TEST(Loop, TimersRunInOrderWhenDueAndCanBeCancelled) {
  TestDriver d;
  std::vector<std::string> ran;
  d.loop().set_timeout(300ms, [&] { ran.push_back("300"); });
  d.loop().set_timeout(100ms, [&] { ran.push_back("100"); });
  TimerId cancelled = d.loop().set_timeout(200ms, [&] { ran.push_back("200"); });
  TimerId every = d.loop().set_interval(150ms, [&] { ran.push_back("tick"); });
  d.loop().cancel_timer(cancelled);
  d.advance(99ms);
  EXPECT_TRUE(ran.empty());
  d.advance(250ms);
  // By 349 ms the timers have fired at 100, 150, 300 and 300. Both the timeout and the second tick
  // are due at 300, and the one set earlier runs first. The cancelled timer at 200 leaves no
  // trace.
  EXPECT_EQ(ran, (std::vector<std::string>{"100", "tick", "300", "tick"}));
  d.loop().cancel_timer(every);
  // The interval would have ticked again at 450 ms, so an unchanged count shows that the cancel
  // worked.
  d.advance(1s);
  EXPECT_EQ(ran.size(), 4u);
}

TEST(Loop, PostsFromOtherThreadsRunOnTheLoop) {
  TestDriver d;
  const auto ui_thread = std::this_thread::get_id();
  std::thread::id ran_on;
  std::thread t([&] { d.loop().post([&] { ran_on = std::this_thread::get_id(); }); });
  // A default-constructed id stands for no thread, so it marks the post as not yet run.
  EXPECT_TRUE(d.wait_until([&] { return ran_on != std::thread::id{}; }));
  t.join();
  EXPECT_EQ(ran_on, ui_thread);
}

TEST(Scope, EndingTheScopeCancelsItsWorkAndDropsLatePosts) {
  TestDriver d;
  int delivered = 0, timer_runs = 0;
  std::atomic<bool> stopped{false};
  std::atomic<bool> release{false};
  {
    // The worker spins until release is set, which happens only after this block. Ending the scope
    // must therefore request the stop without waiting for the worker, or the test would hang here.
    Scope scope(d.loop());
    scope.set_timeout(100ms, [&] { ++timer_runs; });
    scope.spawn(
        [&](std::stop_token st) -> Result<int> {
          while (!release) std::this_thread::sleep_for(1ms);
          stopped = st.stop_requested();
          return 7;
        },
        [&](const Result<int>&) { ++delivered; });
  }
  release = true;
  d.wait_until([&] { return stopped.load(); }, 2s);
  EXPECT_TRUE(stopped);
  // Passes the 100 ms at which the scope's timer would have run.
  d.advance(1s);
  // Gives the worker real time to return its 7, and settle then lets the loop handle anything
  // posted. The result must still not reach the callback.
  std::this_thread::sleep_for(20ms);
  d.settle();
  EXPECT_EQ(delivered, 0);
  EXPECT_EQ(timer_runs, 0);

  Scope live(d.loop());
  std::optional<int> got;
  // With the scope still alive, the same route delivers the result; this work takes no stop token.
  live.spawn([] { return Result<int>(41 + 1); }, [&](const Result<int>& r) { got = *r; });
  EXPECT_TRUE(d.wait_until([&] { return got.has_value(); }));
  EXPECT_EQ(*got, 42);
}

// A page with a dialog: the dialog is drawn over the page and takes the keys.
struct Page : Component {
  bool dialog = false;
  std::vector<std::string> keys;
  void render(Frame& f, draw::Rect area) const override {
    draw::Paragraph("page text page text page text\nsecond line of the page")
        .render(area, f.buffer());
    if (dialog) {
      f.modal(draw::Constraint::length(12), draw::Constraint::length(3),
              [](Frame& f2, draw::Rect r) {
                draw::Paragraph("dialog").block(draw::Block::bordered()).render(r, f2.buffer());
              });
    }
  }
  bool on_key(const Key& k) override {
    // While the dialog is open every key counts as handled, even one it ignores, so none reaches
    // the page's list.
    if (dialog) {
      if (k.code == KeyCode::Esc) dialog = false;
      return true;
    }
    // The key is recorded before it opens the dialog, so 'd' itself is in the list and the 'x'
    // after it is not.
    keys.push_back(k.text());
    if (k.is('d')) dialog = true;
    return true;
  }
};

TEST(Frame, AModalIsDrawnOverThePageInAClearedBox) {
  TestDriver d(30, 5);
  Page page;
  d.mount(page);
  EXPECT_EQ(d.lines()[1], "second line of the page       ");
  d.press('d');
  EXPECT_EQ(d.lines()[0], "page text page text page text ");
  // A 12 by 3 box centred in 30 by 5 starts at column (30 - 12) / 2 = 9 and row 1, so nine letters
  // of the page remain to its left.
  EXPECT_EQ(d.lines()[1], "second li┌──────────┐ge       ");
  EXPECT_EQ(d.lines()[2], "         │dialog    │         ");
  EXPECT_EQ(d.lines()[3], "         └──────────┘         ");
  d.press('x');  // the dialog takes it
  EXPECT_TRUE(page.keys.size() == 1);
  d.press(KeyCode::Esc);
  EXPECT_EQ(d.lines()[1], "second line of the page       ");
}

TEST(Loop, CtrlCEndsTheRunAndAnExitRequestDoesToo) {
  TestDriver d;
  Page page;
  d.mount(page);
  d.press(Key::character(U'c', term::Modifiers{false, true, false}));
  EXPECT_TRUE(d.ended());
  EXPECT_TRUE(page.keys.empty());  // never delivered
  TestDriver e;
  e.loop().request_exit();
  EXPECT_TRUE(e.ended());
}

// A root whose drawing breaks the rule that drawing only draws, in one of three ways.
struct Impure : Component {
  enum class Fault { None, Posts, SetsATimer, DrawsACounter };
  explicit Impure(Loop& l, Fault f) : loop(l), fault(f) {}
  void layout(draw::Rect) override {
    if (fault == Fault::Posts) loop.post([] {});
    if (fault == Fault::SetsATimer) loop.set_timeout(1s, [] {});
  }
  void render(Frame& f, draw::Rect area) const override {
    // The counter grows with each drawing, so two drawings of one frame show different numbers.
    // The other faults always draw 0, leaving the started work as the only thing to catch.
    const int n = fault == Fault::DrawsACounter ? ++draws : 0;
    f.buffer().set_string(area.x, area.y, std::to_string(n), {}, area.width);
  }
  Loop& loop;
  Fault fault;
  mutable int draws = 0;
};

TEST(TestDriver, EveryFrameIsDrawnTwiceAndMustComeOutTheSameWithNothingStarted) {
  using F = Impure::Fault;
  for (F fault : {F::None, F::Posts, F::SetsATimer, F::DrawsACounter}) {
    TestDriver d;
    Impure root(d.loop(), fault);
    if (fault == F::None) {
      EXPECT_NO_THROW(d.mount(root, true));
    } else {
      EXPECT_THROW(d.mount(root, true), std::logic_error) << static_cast<int>(fault);
    }
  }
}

TEST(Focus, TheLastHolderIsOnTopAndATextInputTurnsTheGlobalKeysOff) {
  Focus focus;
  // Only the addresses matter; they serve as the holders' identities.
  int dialog = 0, panel = 0, input = 0;
  EXPECT_TRUE(focus.empty());
  focus.take(&dialog, Focus::Kind::Overlay);
  focus.take(&panel, Focus::Kind::Overlay);
  EXPECT_TRUE(focus.on_top(&panel));
  EXPECT_TRUE(focus.holds(&dialog));
  EXPECT_FALSE(focus.text_input());
  focus.take(&dialog, Focus::Kind::Overlay);  // taken again: back on top
  EXPECT_TRUE(focus.on_top(&dialog));
  // One release is enough although dialog was taken twice: taking it again moved its entry rather
  // than adding a second.
  focus.release(&dialog);
  EXPECT_TRUE(focus.on_top(&panel));
  {
    // Takes the focus now and gives it back at the end of the block, which is why text_input is
    // false again below.
    FocusHold hold(focus, &input, Focus::Kind::TextInput);
    EXPECT_TRUE(focus.text_input());
    EXPECT_TRUE(focus.on_top(&input));
  }
  EXPECT_FALSE(focus.text_input());
  focus.release(&panel);
  EXPECT_TRUE(focus.empty());
}

}  // namespace
}  // namespace quire::kit::ui
