#pragma once

#include <exception>
#include <string>

#include <gtest/gtest.h>

namespace vardex::testing {
namespace detail {

// Whether f throws E and E's text passes `fits`; says what came instead.
template <typename E, typename F, typename Fits>
::testing::AssertionResult ThrowsWith(F&& f, Fits&& fits, const std::string& expected) {
    try {
        f();
    } catch (const E& e) {
        if (fits(std::string(e.what()))) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "threw \"" << e.what() << "\", expected " << expected;
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure()
               << "threw another type: \"" << e.what() << "\", expected " << expected;
    } catch (...) {
        return ::testing::AssertionFailure() << "threw something else, expected " << expected;
    }
    return ::testing::AssertionFailure() << "threw nothing, expected " << expected;
}

}  // namespace detail

// EXPECT_TRUE(ThrowsWithText<std::out_of_range>([&] { device.Get_Value(0, ""); }, "数据未就绪")):
// f throws E whose what() is exactly text.
template <typename E, typename F>
::testing::AssertionResult ThrowsWithText(F&& f, const std::string& text) {
    return detail::ThrowsWith<E>(
        f, [&text](const std::string& what) { return what == text; }, "\"" + text + "\"");
}

// f throws E whose what() contains part.
template <typename E, typename F>
::testing::AssertionResult ThrowsMentioning(F&& f, const std::string& part) {
    return detail::ThrowsWith<E>(
        f, [&part](const std::string& what) { return what.find(part) != std::string::npos; },
        "a text containing \"" + part + "\"");
}

}  // namespace vardex::testing
