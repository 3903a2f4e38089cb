#pragma once

#include "platform/notifications.h"

#include <optional>
#include <string>
#include <vector>

namespace torrelin::platform {

// Notifications in memory: records what was shown and clicks on demand.
class FakeNotifications : public Notifications {
public:
    struct Shown {
        std::uint32_t id = 0;
        std::string title;
        std::string body;
        std::string payload;
    };

    std::vector<Shown> shown; // in the order shown, replaced ones included
    std::optional<OsError> initFailure;
    int initCalls = 0;

    OsStatus init(Clicked onClicked) override {
        ++initCalls;
        if (initFailure) {
            return *initFailure;
        }
        _clicked = std::move(onClicked);
        _ready = true;
        return success();
    }

    void show(std::uint32_t id, const std::string& title, const std::string& body,
              const std::string& payload) override {
        shown.push_back({id, title, body, payload});
    }

    bool ready() const { return _ready; }

    // Clicks the latest notification shown with `id`; false when there is none.
    bool click(std::uint32_t id) {
        for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
            if (it->id == id) {
                if (_clicked) {
                    _clicked(it->payload);
                }
                return true;
            }
        }
        return false;
    }

private:
    Clicked _clicked;
    bool _ready = false;
};

} // namespace torrelin::platform
