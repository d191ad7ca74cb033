// SPDX-License-Identifier: MIT
#pragma once

#include "engine/ownerthread.h"

#include <QtGlobal>

#include <algorithm>
#include <list>
#include <memory>
#include <unordered_map>
#include <utility>

namespace desktop {

// Makes no objects: such a cache is only filled with put().
struct NoMaker
{
};

// Keyed cache of shared objects. A Handle keeps its object in use; objects in use are never
// dropped. When the last handle goes the object turns idle but stays; at most `capacity` idle
// objects are kept, and the one released longest ago is dropped first. A cache given a cost
// function is also bounded by the summed cost of its objects: while that is above the budget,
// idle objects are dropped the same way (objects in use count but stay). Users may also charge
// the budget with what they hold outside the cache on its account, such as a picture made from a
// cached one; a charge counts like an object in use until it is given back. GUI thread only.
template <typename Key, typename T, typename Maker = NoMaker> class ObjectCache
{
    struct Node;
    using NodeMap = std::unordered_map<Key, Node>;
    // Elements of an unordered map keep their address when it rehashes; iterators do not.
    using NodePosition = typename NodeMap::value_type*;
    using IdleOrder = std::list<NodePosition>;

    struct Node
    {
        std::shared_ptr<T> object;
        qint64 cost = 0;
        // Handles to this node, counted here rather than read off the object's reference count:
        // put() may replace the object while handles still hold the one before.
        int users = 0;
        bool idle = false;
        typename IdleOrder::iterator idlePosition{};
    };

public:
    class Handle
    {
    public:
        Handle() = default;
        Handle(const Handle& other) : cache(other.cache), node(other.node), object(other.object)
        {
            if (cache)
                ++node->second.users;
        }
        Handle(Handle&& other) noexcept
            : cache(std::exchange(other.cache, nullptr)), node(other.node),
              object(std::move(other.object))
        {}
        Handle& operator=(Handle&& other) noexcept
        {
            if (this == &other)
                return *this;
            release();
            cache = std::exchange(other.cache, nullptr);
            node = other.node;
            object = std::move(other.object);
            return *this;
        }
        Handle& operator=(const Handle& other)
        {
            if (cache == other.cache && (!cache || node == other.node))
                return *this;
            release();
            cache = other.cache;
            node = other.node;
            object = other.object;
            if (cache)
                ++node->second.users;
            return *this;
        }
        ~Handle() { release(); }

        void release()
        {
            if (!cache)
                return;
            object.reset();
            cache->onReleased(node);
            cache = nullptr;
        }

        T* get() const { return object.get(); }
        T* operator->() const { return object.get(); }
        T& operator*() const { return *object; }
        bool isEmpty() const { return !object; }

    private:
        friend class ObjectCache;
        Handle(ObjectCache* cache, NodePosition node) : cache(cache), node(node)
        {
            cache->markInUse(node);
            object = node->second.object;
        }

        ObjectCache* cache = nullptr;
        NodePosition node = nullptr;
        std::shared_ptr<T> object;
    };

    // A cost held outside the cache against its budget while the charge lives.
    class Charge
    {
    public:
        Charge() = default;
        Charge(Charge&& other) noexcept
            : cache(std::exchange(other.cache, nullptr)), charged(other.charged)
        {}
        Charge& operator=(Charge&& other) noexcept
        {
            if (this == &other)
                return *this;
            release();
            cache = std::exchange(other.cache, nullptr);
            charged = other.charged;
            return *this;
        }
        Charge(const Charge&) = delete;
        Charge& operator=(const Charge&) = delete;
        ~Charge() { release(); }

        void release()
        {
            if (!cache)
                return;
            cache->outsideCost -= charged;
            cache = nullptr;
        }

    private:
        friend class ObjectCache;
        Charge(ObjectCache* cache, qint64 cost) : cache(cache), charged(cost) {}

        ObjectCache* cache = nullptr;
        qint64 charged = 0;
    };

    // What an object weighs against the budget, such as its size in bytes.
    using CostFunction = qint64 (*)(const T&);

    explicit ObjectCache(int capacity, Maker maker = Maker())
        : capacity(capacity), maker(std::move(maker))
    {
        // Filling up to the idle capacity, as listing a large folder does, then never rehashes.
        nodes.reserve(size_t(std::max(capacity, 0)));
    }
    ObjectCache(int capacity, qint64 budget, CostFunction cost, Maker maker = Maker())
        : ObjectCache(capacity, std::move(maker))
    {
        this->budget = budget;
        costOf = cost;
    }
    ~ObjectCache() = default;
    Q_DISABLE_COPY_MOVE(ObjectCache)

    Handle get(const Key& key)
    {
        ownerThread.check(Q_FUNC_INFO);
        // One search for the common case of a new key, as when a folder of thousands is listed.
        const auto [node, added] = nodes.try_emplace(key);
        if (added) {
            try {
                store(&*node, std::shared_ptr<T>(maker(key)));
            } catch (...) {
                nodes.erase(node);
                throw;
            }
        }
        return Handle(this, &*node);
    }

    bool contains(const Key& key) const { return nodes.count(key) > 0; }

    Handle handleFor(const Key& key)
    {
        ownerThread.check(Q_FUNC_INFO);
        const auto node = nodes.find(key);
        Q_ASSERT(node != nodes.end());
        return Handle(this, &*node);
    }

    // Over a key in use, handles already given out keep the object they hold; later ones get
    // the new object. The node turns idle once every handle, old or new, is gone.
    void put(const Key& key, std::shared_ptr<T> object)
    {
        ownerThread.check(Q_FUNC_INFO);
        store(&*nodes.try_emplace(key).first, std::move(object));
    }

    // Counts `cost` against the budget until the charge is released, dropping idle objects to
    // make room. The charge must not outlive the cache.
    Charge charge(qint64 cost)
    {
        ownerThread.check(Q_FUNC_INFO);
        Q_ASSERT(costOf);
        outsideCost += cost;
        dropSurplus();
        return Charge(this, cost);
    }

    int idleCount() const { return int(idleOrder.size()); }
    int size() const { return int(nodes.size()); }
    // The summed cost of every cached object, in use or idle, and of the charges held; 0 without
    // a cost function.
    qint64 totalCost() const { return cachedCost + outsideCost; }

private:
    void markInUse(NodePosition node)
    {
        ++node->second.users;
        if (!node->second.idle)
            return;
        idleOrder.erase(node->second.idlePosition);
        node->second.idle = false;
    }

    void onReleased(NodePosition node)
    {
        ownerThread.check(Q_FUNC_INFO);
        Q_ASSERT(node->second.users > 0);
        if (--node->second.users > 0)
            return;
        node->second.idle = true;
        node->second.idlePosition = idleOrder.insert(idleOrder.end(), node);
        dropSurplus();
    }

    void store(NodePosition node, std::shared_ptr<T> object)
    {
        cachedCost -= node->second.cost;
        node->second.cost = costOf && object ? costOf(*object) : 0;
        node->second.object = std::move(object);
        cachedCost += node->second.cost;
        dropSurplus();
    }

    void dropSurplus()
    {
        while (!idleOrder.empty() &&
               (int(idleOrder.size()) > capacity || cachedCost + outsideCost > budget)) {
            cachedCost -= idleOrder.front()->second.cost;
            const Key key = idleOrder.front()->first;
            idleOrder.pop_front();
            nodes.erase(key);
        }
    }

    int capacity;
    // Without a cost function every cost is 0, so the budget never binds.
    qint64 budget = 0;
    CostFunction costOf = nullptr;
    qint64 cachedCost = 0;
    qint64 outsideCost = 0;
    [[no_unique_address]] Maker maker;
    NodeMap nodes;
    // Idle nodes, released longest ago first; its size is the idle count.
    IdleOrder idleOrder;
    [[no_unique_address]] tavrin::OwnerThread ownerThread;
};

} // namespace desktop
