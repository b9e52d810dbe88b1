// The component model the dataset framework and the engine's components stand on: an owner frees
// the components it owns, components have names, the owner's components hear when one joins or
// leaves, and a component can ask to hear when another one goes. Beside it, the application's
// handler for exceptions that must not escape (from event handlers, destructors and callbacks).
//
// C++ runs a derived destructor before ~TComponent. So a notification about a component that is
// going carries its address for comparison only, and a class whose owned components call back
// into it while they go frees them in its own destructor (DestroyComponents) while it is whole.
#pragma once

#include "platform/SmallList.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

enum TOperation : uint8_t { opInsert, opRemove };

class TComponent {
public:
    // The owner, when given, owns the new component and frees it.
    explicit TComponent(TComponent* owner = nullptr);
    // Frees the owned components (last first), tells the components that asked about this one,
    // and leaves the owner.
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    const std::string& Name() const { return name_; }
    virtual void SetName(const std::string& name) { name_ = name; }

    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Components(int index) const { return components_.at(static_cast<size_t>(index)); }
    // The owned component of that name (ignoring ASCII case), or nullptr.
    TComponent* FindComponent(std::string_view name) const;
    // Takes the component over (it leaves its former owner first); the owner's components hear
    // of it with opInsert.
    void InsertComponent(TComponent* component);
    // Gives the component up without freeing it; the owner's components hear opRemove.
    void RemoveComponent(TComponent* component);

    // Asks to hear (Notification with opRemove) when the component goes; mutual.
    void FreeNotification(TComponent* component);
    void RemoveFreeNotification(TComponent* component);

    // Set from the start of the destruction on.
    bool IsDestroying() const { return destroying_; }

protected:
    // A component joined (opInsert) or left (opRemove) the owner of this one, or a component this
    // one asked about is going. The base passes the notice on to the owned components.
    virtual void Notification(TComponent* component, TOperation operation);
    // Marks the component as going; a derived destructor calls it before it tears anything down.
    void Destroying() { destroying_ = true; }
    // Frees the owned components, last first.
    void DestroyComponents();

private:
    void Remove(TComponent* component);

    TComponent* owner_ = nullptr;
    std::string name_;
    TSmallList<TComponent*, 2> components_;     // owned
    TSmallList<TComponent*, 2> notifyPartners_;  // not owned
    bool destroying_ = false;
};

// The application's handler of exceptions that must not escape. Without one installed, the
// message goes to standard error. EAbort is silent either way.
using TExceptionHandler = std::function<void(TComponent* sender, const std::exception& error)>;
// Installs a handler (an empty one removes it) and returns the previous one.
TExceptionHandler SetExceptionHandler(TExceptionHandler handler);
// Hands the exception being handled to the handler; call it inside a catch block. Never throws.
void HandleException(TComponent* sender) noexcept;

} // namespace tw
