#pragma once

#include <QByteArrayView>

#include <cstdint>
#include <string>
#include <vector>

// Lines of a COPY stream copied out of the client library's buffers, so
// that another thread can decode them while the next ones arrive.
class QorCopyLines {
 public:
  void Add(const char* line, int length) {
    bytes_.append(line, static_cast<size_t>(length));
    ends_.push_back(static_cast<uint32_t>(bytes_.size()));
  }
  size_t Count() const { return ends_.size(); }
  QByteArrayView Line(size_t i) const {
    const uint32_t begin = i == 0 ? 0 : ends_[i - 1];
    return QByteArrayView(bytes_.data() + begin, static_cast<qsizetype>(ends_[i] - begin));
  }
  // Worth handing over: enough lines or bytes that passing them costs
  // little beside decoding them, few enough that they are still in the cache.
  bool Full() const { return ends_.size() >= 512 || bytes_.size() >= 64 * 1024; }
  void Clear() {
    bytes_.clear();
    ends_.clear();
  }

 private:
  std::string bytes_;
  std::vector<uint32_t> ends_;
};
