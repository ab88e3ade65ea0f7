#pragma once

#include <memory>

#include "hmq_api.h"
#include "host_observer.h"

// The controller handle a host gives each device at Init. Devices only pass
// it on to the host base; the base reaches the host's services through it.
class HMQ_API HMQController {
public:
    explicit HMQController(std::shared_ptr<HostObserver> observer = nullptr);

    // Null when the host runs without an observer.
    HostObserver* Observer() const { return observer_.get(); }
    const std::shared_ptr<HostObserver>& SharedObserver() const { return observer_; }

private:
    std::shared_ptr<HostObserver> observer_;
};
