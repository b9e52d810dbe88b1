/*
 * Ownership and mutual notices between components are kept here, next to one process-wide
 * exception handler. A component stands in its owner's list while pointing back at that owner, and
 * two components that asked about one another stand in both partner lists, so an unlinking step
 * has two sides to clear. Notices travel through Notification, which drops a leaving partner and
 * then passes the call down to the owned components. HandleException copies the installed handler
 * under a mutex and calls it with the exception in flight.
 */
#include "platform/Components.h"

#include "platform/Exceptions.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iostream>
#include <mutex>

namespace tw {

namespace {

bool SameAscii(std::string_view a, std::string_view b)
{
    // The sizes are compared first because this form of std::equal reads as many characters from b
    // as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::toupper is undefined for negative values, which a plain char above 127 can
               // be, hence the casts.
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

std::mutex& HandlerLock()
{
    static std::mutex lock;
    return lock;
}

TExceptionHandler& InstalledHandler()
{
    static TExceptionHandler handler;
    return handler;
}

} // namespace

TComponent::TComponent(TComponent* owner)
{
    if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent()
{
    destroying_ = true;
    DestroyComponents();
    // Partners forget this one; it forgets them.
    while (!notifyPartners_.empty()) {
        // The partner leaves the list before it is called, so the loop advances whatever its
        // Notification does.
        TComponent* partner = notifyPartners_.back();
        notifyPartners_.pop_back();
        partner->Remove(this);
        partner->Notification(this, opRemove);
    }
    if (owner_) owner_->RemoveComponent(this);
}

TComponent* TComponent::FindComponent(std::string_view name) const
{
    if (name.empty()) return nullptr;
    for (TComponent* component : components_)
        if (SameAscii(component->Name(), name)) return component;
    return nullptr;
}

void TComponent::InsertComponent(TComponent* component)
{
    // Inserting a component its owner already holds does nothing, which keeps the list free of
    // duplicates.
    if (!component || component->owner_ == this) return;
    if (component->owner_) component->owner_->RemoveComponent(component);
    components_.push_back(component);
    component->owner_ = this;
    Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component)
{
    auto it = std::find(components_.begin(), components_.end(), component);
    if (it == components_.end()) return;
    // The component is still listed at this point, so it hears of its own leaving as well.
    Notification(component, opRemove);
    // The notice may have changed the list.
    it = std::find(components_.begin(), components_.end(), component);
    if (it != components_.end()) components_.erase(it);
    component->owner_ = nullptr;
}

void TComponent::FreeNotification(TComponent* component)
{
    if (!component || component == this) return;
    if (std::find(notifyPartners_.begin(), notifyPartners_.end(), component) == notifyPartners_.end())
        notifyPartners_.push_back(component);
    // Both sides are recorded, so whichever is destroyed first finds the other through its own
    // list.
    auto& theirs = component->notifyPartners_;
    if (std::find(theirs.begin(), theirs.end(), this) == theirs.end()) theirs.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component)
{
    if (!component) return;
    Remove(component);
    component->Remove(this);
}

void TComponent::Remove(TComponent* component)
{
    notifyPartners_.erase(std::remove(notifyPartners_.begin(), notifyPartners_.end(), component),
                          notifyPartners_.end());
}

void TComponent::Notification(TComponent* component, TOperation operation)
{
    if (operation == opRemove) Remove(component);
    if (components_.empty()) return;
    // A copy: a component may leave while it hears the notice. A few are copied on the stack.
    auto notify = [&](TComponent* const* owned, size_t count) {
        // The snapshot supplies the order, while the live list decides whether a pointer may still
        // be followed.
        for (size_t i = 0; i < count; ++i)
            if (std::find(components_.begin(), components_.end(), owned[i]) != components_.end())
                owned[i]->Notification(component, operation);
    };
    if (components_.size() <= 8) {
        std::array<TComponent*, 8> owned;
        const size_t count = components_.size();
        std::copy(components_.begin(), components_.end(), owned.begin());
        notify(owned.data(), count);
        return;
    }
    const std::vector<TComponent*> owned(components_.begin(), components_.end());
    notify(owned.data(), owned.size());
}

void TComponent::DestroyComponents()
{
    while (!components_.empty()) {
        TComponent* last = components_.back();
        // The component leaves the list itself as it goes.
        delete last;
        // Dropping an entry that is still listed keeps the loop from deleting the same component
        // twice.
        if (!components_.empty() && components_.back() == last) components_.pop_back();
    }
}

TExceptionHandler SetExceptionHandler(TExceptionHandler handler)
{
    std::lock_guard guard(HandlerLock());
    TExceptionHandler previous = std::move(InstalledHandler());
    InstalledHandler() = std::move(handler);
    return previous;
}

void HandleException(TComponent* sender) noexcept
{
    // Outside a catch block there is no current exception, and the call does nothing.
    std::exception_ptr current = std::current_exception();
    if (!current) return;
    try {
        std::rethrow_exception(current);
    } catch (const EAbort&) {
    } catch (const std::exception& error) {
        TExceptionHandler handler;
        {
            // The lock covers just the copy, so a handler may itself call SetExceptionHandler
            // without deadlock.
            std::lock_guard guard(HandlerLock());
            handler = InstalledHandler();
        }
        // An exception leaving this noexcept function would end the program, so a failing handler
        // is swallowed.
        try {
            if (handler)
                handler(sender, error);
            else
                std::cerr << error.what() << '\n';
        } catch (...) {
        }
    } catch (...) {
        try {
            std::cerr << "Unknown exception\n";
        } catch (...) {
        }
    }
}

} // namespace tw
