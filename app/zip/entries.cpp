#include "zip/entries.hpp"

#include <stdexcept>
#include <utility>

namespace tolvane::zip {

const std::string* ZipEntries::find(std::string_view name) const {
  auto found = index_.find(name);
  return found == index_.end() ? nullptr : &entries_[found->second].bytes;
}

std::string* ZipEntries::find(std::string_view name) {
  auto found = index_.find(name);
  return found == index_.end() ? nullptr : &entries_[found->second].bytes;
}

const std::string& ZipEntries::at(std::string_view name) const {
  if (const std::string* bytes = find(name)) return *bytes;
  throw std::out_of_range("no entry named " + std::string(name));
}

std::vector<std::string> ZipEntries::names() const {
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const Entry& entry : entries_) names.push_back(entry.name);
  return names;
}

bool ZipEntries::insert(std::string name, std::string&& bytes) {
  if (contains(name)) return false;
  index_.emplace(name, entries_.size());
  entries_.push_back({std::move(name), std::move(bytes)});
  return true;
}

void ZipEntries::set(std::string name, std::string bytes) {
  if (std::string* existing = find(name)) {
    *existing = std::move(bytes);
    return;
  }
  insert(std::move(name), std::move(bytes));
}

bool ZipEntries::erase(std::string_view name) {
  auto found = index_.find(name);
  if (found == index_.end()) return false;
  std::size_t position = found->second;
  index_.erase(found);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
  for (auto& [_, later] : index_)
    if (later > position) --later;
  return true;
}

void ZipEntries::clear() {
  entries_.clear();
  index_.clear();
}

void ZipEntries::reserve(std::size_t count) {
  entries_.reserve(count);
  index_.reserve(count);
}

}  // namespace tolvane::zip
