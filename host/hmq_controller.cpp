/*
 * Builds the controller, sharing ownership of the observer, which may be null.
 */
#include "hmq_controller.h"

#include <utility>

HMQController::HMQController(std::shared_ptr<HostObserver> observer)
    : observer_(std::move(observer)) {}
