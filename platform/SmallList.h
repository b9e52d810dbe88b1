// A list of plain values kept in place while it is short.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>

namespace tw {

// A list of plain values (pointers) that holds its first N in place. The framework's lists mostly
// hold one or two items for a short while (a dataset's field, its record buffers), where a block
// from the heap would cost more than everything else the list does.
template <class T, size_t N>
class TSmallList {
    static_assert(std::is_trivially_copyable_v<T>, "values only");

public:
    TSmallList() = default;
    ~TSmallList()
    {
        if (data_ != inline_) ::operator delete(data_);
    }
    TSmallList(const TSmallList&) = delete;
    TSmallList& operator=(const TSmallList&) = delete;

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    T& operator[](size_t index) { return data_[index]; }
    const T& operator[](size_t index) const { return data_[index]; }
    const T& at(size_t index) const
    {
        if (index >= size_) throw std::out_of_range("TSmallList::at");
        return data_[index];
    }
    T& back() { return data_[size_ - 1]; }
    const T& back() const { return data_[size_ - 1]; }

    void reserve(size_t capacity)
    {
        if (capacity <= capacity_) return;
        T* grown = static_cast<T*>(::operator new(capacity * sizeof(T)));
        if (size_ > 0) std::memcpy(static_cast<void*>(grown), data_, size_ * sizeof(T));
        if (data_ != inline_) ::operator delete(data_);
        data_ = grown;
        capacity_ = capacity;
    }
    void push_back(T value)
    {
        if (size_ == capacity_) reserve(capacity_ * 2);
        data_[size_++] = value;
    }
    void pop_back() { --size_; }
    void clear() { size_ = 0; }
    T* erase(T* at)
    {
        std::copy(at + 1, end(), at);
        --size_;
        return at;
    }
    T* erase(T* first, T* last)
    {
        std::copy(last, end(), first);
        size_ -= static_cast<size_t>(last - first);
        return first;
    }
    void insert(T* at, T value)
    {
        const size_t index = static_cast<size_t>(at - data_);
        push_back(value);
        std::copy_backward(data_ + index, data_ + size_ - 1, data_ + size_);
        data_[index] = value;
    }

private:
    T inline_[N];
    T* data_ = inline_;
    size_t size_ = 0;
    size_t capacity_ = N;
};

} // namespace tw
