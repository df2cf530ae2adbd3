/*
 * Keeps one account's items in a map ordered by path, so that a folder's descendants lie together,
 * along with an index from item key to path for lookups by key. Deleting only marks items
 * recycled: Find still sees them, FindLive hides them, and Store brings a path back to life.
 * Store, Recycle and Move bump the version of the item they name and return it; SetPath derives
 * the key and parent key from the userSn and the path and records the key in the index.
 */
#include "fakeservice/FakeTree.h"

#include "fakeservice/ServicePath.h"

#include "foundation/Constants.h"

#include <utility>

FakeTree::FakeTree(QString userSn) : userSn_(std::move(userSn)) {}

const FakeItem* FakeTree::Find(const QString& path) const
{
    const auto it = items_.find(path);
    return it == items_.end() ? nullptr : &it->second;
}

const FakeItem* FakeTree::FindLive(const QString& path) const
{
    const FakeItem* item = Find(path);
    return item && !item->recycled ? item : nullptr;
}

const FakeItem* FakeTree::FindLiveByKey(const QString& key) const
{
    const auto path = pathOfKey_.constFind(key);
    if (path == pathOfKey_.constEnd())
        return nullptr;
    const FakeItem* item = FindLive(*path);
    // The index can still map a key to a path whose item was erased, moved or replaced; checking
    // the key turns that into nullptr.
    return item && item->key == key ? item : nullptr;
}

bool FakeTree::IsLiveFolder(const QString& path) const
{
    // The root counts as a live folder whether or not it is stored.
    if (path == ServicePath::Root)
        return true;
    const FakeItem* item = FindLive(path);
    return item && item->isFolder;
}

std::vector<FakeItem> FakeTree::Children(const QString& folder, bool withRecycled) const
{
    std::vector<FakeItem> children;
    // The paths below the folder lie together in path order.
    const QString prefix = folder == ServicePath::Root ? folder : folder + QLatin1Char('/');
    for (auto it = items_.lower_bound(prefix); it != items_.end() && it->first.startsWith(prefix); ++it) {
        const auto& [path, item] = *it;
        // Deeper descendants share the prefix but are skipped; the root never lists itself.
        if (path == ServicePath::Root || ServicePath::Parent(path) != folder)
            continue;
        if (item.recycled && !withRecycled)
            continue;
        children.push_back(item);
    }
    return children;
}

std::vector<FakeItem> FakeTree::Items() const
{
    std::vector<FakeItem> all;
    all.reserve(items_.size());
    for (const auto& entry : items_)
        all.push_back(entry.second);
    return all;
}

std::int64_t FakeTree::UsedBytes() const
{
    std::int64_t used = 0;
    for (const auto& entry : items_) {
        if (!entry.second.isFolder && !entry.second.recycled)
            used += entry.second.size;
    }
    return used;
}

const FakeItem& FakeTree::Store(const QString& path, bool isFolder, std::int64_t localMtime,
                                std::int64_t size, const FakeContent& content)
{
    const FakeItem* existing = Find(path);
    if (existing && existing->isFolder && !isFolder)
        EraseBelow(path);  // a recycled folder's leftovers under a new file
    FakeItem& item = items_[path];
    // A new entry gets its path and key once; an existing one keeps its key.
    if (item.path.isEmpty())
        SetPath(item, path);
    item.isFolder = isFolder;
    item.version += 1;
    item.localMtime = localMtime;
    item.size = isFolder ? 0 : size;
    item.content = isFolder ? FakeContent() : content;
    item.recycled = false;
    return item;
}

const FakeItem& FakeTree::Recycle(const QString& path)
{
    // IsWithin includes the path itself, so the whole subtree is recycled, but only the named
    // item's version is bumped; at throws if the path is not stored.
    for (auto& [itemPath, item] : items_) {
        if (ServicePath::IsWithin(itemPath, path))
            item.recycled = true;
    }
    FakeItem& item = items_.at(path);
    item.version += 1;
    return item;
}

const FakeItem& FakeTree::Move(const QString& from, const QString& to)
{
    std::vector<FakeItem> moved;
    // The subtree is taken out first so that rebased paths cannot collide with entries still being
    // visited.
    for (auto it = items_.begin(); it != items_.end();) {
        if (ServicePath::IsWithin(it->first, from)) {
            moved.push_back(std::move(it->second));
            it = items_.erase(it);
        } else {
            ++it;
        }
    }
    // Whatever is already at the destination is erased, so the moved subtree replaces it instead
    // of merging.
    EraseWithin(to);
    for (FakeItem& item : moved) {
        const QString path = ServicePath::Rebase(item.path, from, to);
        SetPath(item, path);
        items_[path] = std::move(item);
    }
    // Only the top item's version is bumped; its descendants get new paths and keys but keep their
    // versions.
    FakeItem& item = items_.at(to);
    item.version += 1;
    return item;
}

QString FakeTree::ParentKeyOf(const QString& path) const
{
    const QString parent = ServicePath::Parent(path);
    // Top-level items get the fixed sync-root parent key rather than a key built from the root
    // path.
    if (parent == ServicePath::Root)
        return SyncRootParentKey;
    return ServicePath::ItemKey(userSn_, parent);
}

void FakeTree::SetPath(FakeItem& item, const QString& path)
{
    item.path = path;
    item.key = ServicePath::ItemKey(userSn_, path);
    item.parentKey = ParentKeyOf(path);
    // A key already in the index is pointed at the new path.
    pathOfKey_.insert(item.key, path);
}

void FakeTree::EraseWithin(const QString& folder)
{
    for (auto it = items_.begin(); it != items_.end();) {
        if (ServicePath::IsWithin(it->first, folder))
            it = items_.erase(it);
        else
            ++it;
    }
}

void FakeTree::EraseBelow(const QString& folder)
{
    for (auto it = items_.begin(); it != items_.end();) {
        // The folder's own entry survives, so Store can overwrite it in place.
        if (it->first != folder && ServicePath::IsWithin(it->first, folder))
            it = items_.erase(it);
        else
            ++it;
    }
}
