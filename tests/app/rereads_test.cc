// The report's re-reads: every user asked for comes back in the order asked,
// read as userdata reads it, with the text maker's text while the readers
// keep up and without it (left to the taker) once they are behind; window
// after window, and with the readers and the taker asleep at every turn.
#include "app/rereads.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include "tests/app/user_record.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

void text_of_user(const USERS& user, std::string& /*scratch*/, std::string& out) {
  out += "text of ";
  out += user.u_userid;
}

std::string userid_of(std::int32_t rec_num) { return "USER" + std::to_string(rec_num); }

// Each test's user file, in a folder of its own, open for reading.
class RereadsTest : public ::testing::Test {
 protected:
  // Writes a user file of `users` users, USER0 on, and opens it.
  void open_user_file(std::int32_t users) {
    std::string file_bytes;
    for (std::int32_t rec_num = 0; rec_num < users; ++rec_num) {
      app_testing::TestUser user;
      user.userid = userid_of(rec_num);
      file_bytes += app_testing::user_record(user);
    }
    dir_.write_file("userlog.bbs", file_bytes);
    file_ = std::fopen("userlog.bbs", "rb");
    ASSERT_NE(file_, nullptr);
  }
  void TearDown() override {
    if (file_ != nullptr) std::fclose(file_);
  }

  testing_support::TempDir dir_;
  std::FILE* file_ = nullptr;
};

// Whether `text` begins with `userid` as a whole (the field is padded).
bool begins_with_id(std::string_view text, const std::string& userid) {
  return text.substr(0, userid.size()) == userid &&
         (text.size() == userid.size() || std::isdigit(static_cast<unsigned char>(text[userid.size()])) == 0);
}

// Whether `user` is record `rec_num`, in the text made of it or, left to the
// taker, in the user read.
bool holds_user(const Reread& user, std::int32_t rec_num) {
  if (user.text_made) return begins_with_id(user.text, "text of " + userid_of(rec_num));
  return user.users.rec_num == rec_num && begins_with_id(user.users.u_userid, userid_of(rec_num));
}

// Runs `work` on a thread of its own; a wait that never ends fails the test
// and ends it, rather than hanging it.
template <typename Work>
void finish_within(std::chrono::seconds limit, Work work) {
  std::future<void> done = std::async(std::launch::async, work);
  if (done.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "still waiting after " << limit.count() << " s: a wake was lost";
    std::fflush(stdout);
    std::_Exit(EXIT_FAILURE);
  }
  done.get();
}

TEST_F(RereadsTest, ReadersBehindLeaveTheTextToTheTaker) {
  constexpr std::int32_t kUsers = 600;  // more than one hand-over of asks
  open_user_file(kUsers);
  ASSERT_FALSE(HasFatalFailure());

  struct Case {
    std::uint64_t behind_asks;
    bool text_made;
  };
  finish_within(30s, [&] {
    for (const Case& c : {Case{Rereads::kBehindAsks, true}, Case{0, false}}) {
      SCOPED_TRACE(c.behind_asks);
      Rereads rereads(file_, "216", text_of_user, c.behind_asks);
      // Backwards, so that the order given back is the order asked.
      for (std::int32_t rec_num = kUsers - 1; rec_num >= 0; --rec_num) rereads.ask(rec_num);
      ASSERT_TRUE(rereads.wait_for(rereads.outstanding()));
      for (std::int32_t n = 0; n < kUsers; ++n) {
        const Reread& user = rereads.oldest(static_cast<std::size_t>(n));
        const std::string userid = "USER" + std::to_string(kUsers - 1 - n);
        ASSERT_EQ(user.read.result, 0);
        EXPECT_EQ(user.rec_num, kUsers - 1 - n);
        EXPECT_EQ(user.text_made, c.text_made);
        if (c.text_made) {
          EXPECT_EQ(user.text.substr(0, ("text of " + userid).size()), "text of " + userid);
          // The taker needs only the text: no password waits in the window.
          EXPECT_STREQ(user.users.u_password, "");
        } else {
          EXPECT_EQ(user.users.rec_num, kUsers - 1 - n);
          EXPECT_EQ(std::string(user.users.u_userid).substr(0, userid.size()), userid);
          EXPECT_STREQ(user.users.u_password, "secret");
        }
      }
      rereads.take(kUsers);
    }
  });
}

// Window after window of asks of many sizes, each slot used again and again:
// every user comes back in its turn, never the one a slot held before.
TEST_F(RereadsTest, EveryUserComesBackInItsTurnWindowAfterWindow) {
  constexpr std::int32_t kUsers = 97;
  open_user_file(kUsers);
  ASSERT_FALSE(HasFatalFailure());
  const auto rec_num_of = [](std::uint64_t ask) { return static_cast<std::int32_t>(ask * 31 % kUsers); };
  finish_within(30s, [&] {
    Rereads rereads(file_, "216", text_of_user);
    std::uint64_t asked = 0;
    for (int round = 0; round < 3; ++round) {
      for (const std::size_t size : {std::size_t{1}, std::size_t{15}, std::size_t{255}, std::size_t{257},
                                     Rereads::kWindow, std::size_t{3}, Rereads::kWindow - 1}) {
        for (std::size_t n = 0; n < size; ++n) rereads.ask(rec_num_of(asked + n));
        ASSERT_TRUE(rereads.wait_for(size));
        for (std::size_t n = 0; n < size; ++n) {
          const std::int32_t rec_num = rec_num_of(asked + n);
          ASSERT_EQ(rereads.oldest(n).rec_num, rec_num) << "ask " << asked + n;
          ASSERT_TRUE(holds_user(rereads.oldest(n), rec_num)) << "ask " << asked + n;
        }
        rereads.take(size);
        asked += size;
      }
    }
  });
}

// A text maker slow enough that the taker is asleep before each user is
// read.
void slow_text_of_user(const USERS& user, std::string& scratch, std::string& out) {
  std::this_thread::sleep_for(2ms);
  text_of_user(user, scratch, out);
}

// Users asked for after a pause that puts the idle readers to sleep, and
// read slowly enough that the taker sleeps too: the ask wakes a reader and
// the read wakes the taker, turn after turn. With more users a turn than
// readers, the users are read out of order and the taker sleeps again on
// each one that it still waits for.
TEST_F(RereadsTest, SleepingReadersAndTakerAreWokenTurnAfterTurn) {
  constexpr std::int32_t kUsers = 10;
  open_user_file(kUsers);
  ASSERT_FALSE(HasFatalFailure());
  const auto rec_num_of = [](std::uint64_t ask) { return static_cast<std::int32_t>(ask % kUsers); };
  finish_within(60s, [&] {
    for (const std::size_t users_a_turn : {std::size_t{1}, 3 * Rereads::kWorkers + 1}) {
      SCOPED_TRACE(users_a_turn);
      Rereads rereads(file_, "216", slow_text_of_user);
      std::uint64_t asked = 0;
      for (int turn = 0; turn < 40; ++turn) {
        std::this_thread::sleep_for(2ms);
        for (std::size_t n = 0; n < users_a_turn; ++n) rereads.ask(rec_num_of(asked + n));
        ASSERT_TRUE(rereads.wait_for(users_a_turn));
        for (std::size_t n = 0; n < users_a_turn; ++n) {
          ASSERT_TRUE(rereads.oldest(n).text_made) << "turn " << turn;
          ASSERT_TRUE(holds_user(rereads.oldest(n), rec_num_of(asked + n))) << "turn " << turn;
        }
        rereads.take(users_a_turn);
        asked += users_a_turn;
      }
    }
  });
}

}  // namespace
