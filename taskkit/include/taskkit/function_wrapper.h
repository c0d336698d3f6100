#pragma once

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

namespace aht {

// Move-only owner of one callable taking no arguments (std::function needs
// copyable callables; a std::packaged_task is not one).
class function_wrapper {
public:
    function_wrapper() = default;

    template <class F>
        requires(!std::same_as<std::decay_t<F>, function_wrapper>)
    function_wrapper(F&& f) : impl_(std::make_unique<impl_type<std::decay_t<F>>>(std::forward<F>(f))) {}

    void operator()() { impl_->call(); }
    explicit operator bool() const { return impl_ != nullptr; }

private:
    struct impl_base {
        virtual void call() = 0;
        virtual ~impl_base() = default;
    };

    template <class F>
    struct impl_type : impl_base {
        explicit impl_type(F&& f) : f(std::move(f)) {}
        void call() override { f(); }
        F f;
    };

    std::unique_ptr<impl_base> impl_;
};

}  // namespace aht
