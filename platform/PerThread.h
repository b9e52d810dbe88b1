// One object of a type per thread that is gone for good once the thread has destroyed it.
#pragma once

namespace tw {

// The calling thread's T, made on first use. While the thread ends, other thread-local objects
// may still ask for it after it was destroyed: they get nullptr then, never a new one.
template <class T>
class TPerThread {
public:
    static T* Get()
    {
        if (gone_) return nullptr;
        thread_local Holder holder;
        return &holder.Value;
    }

private:
    struct Holder {
        T Value;
        // Runs before Value is destroyed: what Value frees finds it gone already.
        ~Holder() { gone_ = true; }
    };
    static inline thread_local bool gone_ = false;
};

} // namespace tw
