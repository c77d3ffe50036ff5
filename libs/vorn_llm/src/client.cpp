// One request per call, on a connection of its own; after a 2xx answer a reader thread turns
// the body into events for the caller, who takes them in order.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "vorn_http/http.hpp"
#include "vorn_llm/client.hpp"

namespace vorn::llm {

namespace {

// The reader's events on their way to the caller; unbounded, so the reader never waits.
struct Channel {
    // Guards the queue and both flags below; neither flag is read or written without it.
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<AgentStreamEvent> events;
    // Set once nothing more will be queued. An empty queue alone means "wait"; an empty queue with
    // this flag means "over".
    bool sender_done = false;
    bool receiver_gone = false;

    // Moves the batch into the queue and leaves the vector empty for the next round. False means
    // the caller has left, and the events then stay unsent in the batch.
    bool send(std::vector<AgentStreamEvent>& batch) {
        std::lock_guard lock(mutex);
        if (receiver_gone) return false;
        for (auto& e : batch)
            events.push_back(std::move(e));
        batch.clear();
        ready.notify_all();
        return true;
    }
};

void read_events(const std::shared_ptr<http::BodyStream>& body,
                 const std::shared_ptr<Channel>& channel, const ClientLimits& limits) {
    ChatStreamReader reader(limits);
    std::vector<AgentStreamEvent> batch;
    while (!reader.ended()) {
        // Waits for the network without holding the channel's mutex, so the caller can go on
        // taking queued events meanwhile.
        auto piece = body->next();
        {
            // The caller may have left during that wait, so the flag is looked at again before the
            // piece is turned into events.
            std::lock_guard lock(channel->mutex);
            if (channel->receiver_gone) break;
        }
        // An error and the end of the body both put the reader into its ended state, so the loop
        // stops after sending their closing events.
        if (!piece)
            reader.fail(piece.error().text, batch);
        else if (!*piece)
            reader.finish(batch);
        else
            reader.feed(**piece, batch);
        if (!batch.empty() && !channel->send(batch)) break;
    }
    // Both breaks and the normal end of the loop come through here. Without this flag a caller
    // waiting on an empty queue would never wake.
    std::lock_guard lock(channel->mutex);
    channel->sender_done = true;
    channel->ready.notify_all();
}

class ReaderStream final : public EventStream {
  public:
    ReaderStream(std::shared_ptr<http::BodyStream> body, const ClientLimits& limits)
        : body_(std::move(body)), channel_(std::make_shared<Channel>()) {
        // Started in the constructor's body, when the members it copies are set. The thread holds
        // its own shared pointers and its own copy of the limits, since the reference passed in
        // may not outlive the constructor.
        thread_ = std::thread(
            [body = body_, channel = channel_, limits] { read_events(body, channel, limits); });
    }
    ~ReaderStream() override {
        {
            std::lock_guard lock(channel_->mutex);
            channel_->receiver_gone = true;
        }
        // The flag is set before the cancel, so a reader woken by it finds the caller gone and
        // leaves. Joining without cancelling could block until the body's next piece or its idle
        // limit.
        body_->cancel();
        thread_.join();
    }

    std::optional<AgentStreamEvent> next() override {
        std::unique_lock lock(channel_->mutex);
        channel_->ready.wait(lock,
                             [&] { return !channel_->events.empty() || channel_->sender_done; });
        // After the wait an empty queue implies sender_done, so events still queued are handed out
        // before the end is reported, and later calls return none at once.
        if (channel_->events.empty()) return std::nullopt;
        auto event = std::move(channel_->events.front());
        channel_->events.pop_front();
        return event;
    }

  private:
    std::shared_ptr<http::BodyStream> body_;
    std::shared_ptr<Channel> channel_;
    std::thread thread_;
};

}  // namespace

// A null config is replaced by an empty one, so stream() can dereference it; the settings then
// come from the environment or the defaults.
NativeLlmProvider::NativeLlmProvider(std::shared_ptr<const LlmProviderConfig> config,
                                     ClientLimits limits)
    : config_(config ? std::move(config) : std::make_shared<const LlmProviderConfig>()),
      limits_(limits) {}

Result<std::unique_ptr<EventStream>> NativeLlmProvider::stream(
    const std::string& messages_json, const std::optional<std::string>& tools_json) const {
    auto request = build_chat_request(*config_, messages_json, tools_json);
    if (!request) return make_error(request.error());
    http::Request post{
        request->url,
        {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + request->api_key}},
        std::move(request->body),
        limits_.head};
    http::StreamLimits body_limits{limits_.idle, limits_.whole, limits_.max_bytes};
    auto answer = http::open_stream("POST", post, body_limits);
    if (!answer) return make_error("Inference request failed: " + answer.error().display());
    auto body = std::move(*answer);
    // The body of a refusal is read to its end here, on the caller's thread, to become part of the
    // error text.
    if (body->status() < 200 || body->status() > 299) {
        std::string text;
        for (;;) {
            auto piece = body->next();
            if (!piece) {
                text.clear();  // a body that cannot be read counts as empty
                break;
            }
            if (!*piece) break;
            text += **piece;
        }
        return make_error("Inference error " + std::to_string(body->status()) + ": " +
                          http::to_valid_utf8(text));
    }
    return std::unique_ptr<EventStream>(std::make_unique<ReaderStream>(std::move(body), limits_));
}

Result<std::string> NativeLlmProvider::complete(
    const std::string& messages_json, const std::optional<std::string>& tools_json) const {
    auto events = stream(messages_json, tools_json);
    if (!events) return make_error(events.error());
    std::string collected;
    while (auto event = (*events)->next()) {
        switch (event->kind) {
            case AgentStreamEvent::Kind::TextDelta:
                collected += event->text;
                break;
            case AgentStreamEvent::Kind::Done:
                // The final event carries the whole text, so after "Hel" and "lo" it holds "Hello"
                // and replaces the collected copy; the deltas serve when it is empty.
                return event->text.empty() ? collected : event->text;
            case AgentStreamEvent::Kind::Error:
                // Text collected before the failure is dropped; the caller gets the error alone.
                return make_error(event->text);
            default:
                break;
        }
    }
    return collected;
}

}  // namespace vorn::llm
