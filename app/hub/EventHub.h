#pragma once
// The desk's events and who hears of them: one mechanism for every event, so that a new
// subscriber (a log, an export, a channel) is one Subscribe call and no feature reaches into
// another's widgets or replaces another's callback.
//
// Order: the subscribers of an event are called in the order they subscribed. A subscriber that
// throws does not stop the others: the exception's text goes to the hub's error sink (the
// error-messages window). At the end of a check, Check is published first, then LatchSet when
// that check set the latch.
//
// Plain C++, single-threaded: events are published on the window thread; a subscriber that has
// slow work to do hands it to a thread of its own.

#include "monitor/CheckRecord.h"
#include "settings/KelvaneSettings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kel {

// Ends a subscription when it goes (or at Cancel); harmless once the event itself has gone.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : CancelFn(std::move(cancel)) {}
    Subscription(Subscription&& o) noexcept : CancelFn(std::exchange(o.CancelFn, nullptr)) {}
    Subscription& operator=(Subscription&& o) noexcept {
        if (this != &o) {
            Cancel();
            CancelFn = std::exchange(o.CancelFn, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { Cancel(); }
    void Cancel() {
        if (CancelFn) {
            std::exchange(CancelFn, nullptr)();
        }
    }

private:
    std::function<void()> CancelFn;
};

using HubErrorSink = std::function<void(const std::string& what)>;

template <class... Args>
class HubEvent {
public:
    explicit HubEvent(const HubErrorSink& errors) : S(std::make_shared<State>(errors)) {}
    HubEvent(const HubEvent&) = delete;
    HubEvent& operator=(const HubEvent&) = delete;

    // The subscriber hears every publication from now until the returned subscription goes.
    [[nodiscard]] Subscription Subscribe(std::function<void(Args...)> fn) {
        const uint64_t id = ++S->LastId;
        S->Subs.push_back({id, std::move(fn)});
        std::weak_ptr<State> weak = S;
        return Subscription([weak, id] {
            if (const auto s = weak.lock()) {
                for (auto& sub : s->Subs) {
                    if (sub.Id == id) {
                        sub.Fn = nullptr; // removed after the publication under way, if any
                    }
                }
                s->Compact();
            }
        });
    }

    // Calls every subscriber in order. Subscribers added meanwhile hear the next publication;
    // those cancelled meanwhile are not called.
    void Publish(Args... args) const {
        ++S->Publishing;
        const std::size_t n = S->Subs.size();
        for (std::size_t i = 0; i < n; ++i) {
            const std::function<void(Args...)> fn = S->Subs[i].Fn; // a copy: the list may grow
            if (!fn) {
                continue;
            }
            try {
                fn(args...);
            } catch (const std::exception& e) {
                if (S->Errors) {
                    S->Errors(e.what());
                }
            } catch (...) {
                if (S->Errors) {
                    S->Errors("A subscriber of the desk's events failed.");
                }
            }
        }
        --S->Publishing;
        S->Compact();
    }

    std::size_t Subscribers() const {
        std::size_t n = 0;
        for (const auto& sub : S->Subs) {
            n += sub.Fn ? 1 : 0;
        }
        return n;
    }

private:
    struct Sub {
        uint64_t Id;
        std::function<void(Args...)> Fn;
    };
    struct State {
        explicit State(const HubErrorSink& errors) : Errors(errors) {}
        void Compact() {
            if (Publishing == 0) {
                std::erase_if(Subs, [](const Sub& s) { return !s.Fn; });
            }
        }
        const HubErrorSink& Errors;
        std::vector<Sub> Subs;
        uint64_t LastId = 0;
        int Publishing = 0;
    };
    std::shared_ptr<State> S;
};

class EventHub {
public:
    EventHub() = default;
    EventHub(const EventHub&) = delete;
    EventHub& operator=(const EventHub&) = delete;

    // Where a subscriber's exception goes; unset: nowhere. Set it before publishing.
    HubErrorSink Errors;

    // Every check, once it has ended (also one that ended with an error or was refused as busy).
    HubEvent<const CheckRecord&> Check{Errors};
    // The alarm went on while the latch was clear: after the check that set it, or at once after
    // the operator's alarm button. The record is the state then.
    HubEvent<const CheckRecord&> LatchSet{Errors};
    // The operator cleared the latch.
    HubEvent<> LatchCleared{Errors};
    // The beep was silenced until the local date-time given (the panel keeps flashing).
    HubEvent<double> Silenced{Errors};
    // The alarm's beep sounded (a tick of a latched alarm within the sounding hours, or "Test
    // Beep").
    HubEvent<> Beeped{Errors};
    // The program's own settings, as read at the first show or as saved since.
    HubEvent<const KelvaneSettings&> SettingsChanged{Errors};
};

} // namespace kel
