// An unbounded queue with sending and receiving ends, closed when every sender is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvel::live {

// Every end reaches this state under one mutex. senders counts attached Sender handles, and
// receiver turns false once the Receiver resets, after which every send fails.
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver = true;
};

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<ChannelState<T>> s) : s_(std::move(s)) { attach(); }
  Sender(const Sender& o) : s_(o.s_) { attach(); }
  // Moving hands over the attachment without changing the count. The emptied source detaches
  // nothing when destroyed.
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  // Taking the argument by value gives copy and move assignment one path: the old state ends up in
  // o and is detached when o is destroyed.
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { reset(); }

  // False when the receiving end is gone; the item is then dropped.
  bool send(T item) const {
    if (!s_) return false;
    {
      std::lock_guard lock(s_->mutex);
      if (!s_->receiver) return false;
      s_->items.push_back(std::move(item));
    }
    // Notifies after the lock is released, so the woken receiver does not block on the mutex
    // straight away.
    s_->ready.notify_one();
    return true;
  }
  void reset() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mutex);
      --s_->senders;
    }
    // notify_all wakes a waiting receiver so it can see senders reach zero and report the channel
    // closed.
    s_->ready.notify_all();
    s_.reset();
  }
  explicit operator bool() const { return static_cast<bool>(s_); }

 private:
  void attach() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    ++s_->senders;
  }
  std::shared_ptr<ChannelState<T>> s_;
};

enum class Recv { Item, Timeout, Closed };

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  // Detaches from the old channel first, marking it receiverless, before taking the new state.
  Receiver& operator=(Receiver&& o) noexcept {
    reset();
    s_ = std::move(o.s_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { reset(); }

  // Blocks until an item arrives; none once every sender is gone and the queue is empty.
  std::optional<T> recv() {
    std::unique_lock lock(s_->mutex);
    s_->ready.wait(lock, [&] { return !s_->items.empty() || s_->senders == 0; });
    return take(lock);
  }

  Recv recv_for(std::chrono::steady_clock::duration timeout, T& out) {
    std::unique_lock lock(s_->mutex);
    // wait_for returns false only when the time runs out with the predicate still false. Otherwise
    // take decides between Item and Closed, so items queued before the last sender left are still
    // delivered.
    if (!s_->ready.wait_for(lock, timeout, [&] { return !s_->items.empty() || s_->senders == 0; }))
      return Recv::Timeout;
    auto item = take(lock);
    if (!item) return Recv::Closed;
    out = std::move(*item);
    return Recv::Item;
  }

  // Later sends fail; what is queued is dropped.
  void reset() {
    if (!s_) return;
    // Queued items are moved out under the lock and destroyed when dropped goes out of scope,
    // after the lock is released.
    std::deque<T> dropped;
    {
      std::lock_guard lock(s_->mutex);
      s_->receiver = false;
      dropped.swap(s_->items);
    }
    s_.reset();
  }

 private:
  // The lock argument is unused; requiring it shows the caller must hold the mutex.
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (s_->items.empty()) return std::nullopt;
    T item = std::move(s_->items.front());
    s_->items.pop_front();
    return item;
  }
  std::shared_ptr<ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto s = std::make_shared<ChannelState<T>>();
  // The Sender constructor attaches, so a new channel starts with one sender and a live receiver.
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace quorvel::live
