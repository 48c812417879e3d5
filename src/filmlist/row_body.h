#pragma once
// The long texts of an entry (description and addresses) stored as one
// compressed value. They are half of the list's bytes and never searched
// through an index, and they repeat a lot across entries: the same hosts,
// paths and phrases. Compressed one row at a time against a dictionary
// trained on the list itself, a row still reads on its own in well under a
// microsecond.
//
// Stored form: one byte for the method, then the fields, each but the last
// after its length as a base-128 number. Method 0 keeps the fields as they
// are (too few entries to train on); method 1 is a zstd frame of the fields
// against the index's dictionary.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kirondo::filmlist {

struct BodyFields {
    std::string_view description, url, urlSmall, urlHd, website, subtitle, geo;
};

// The fields in the stored form of method 0.
std::string packBody(const BodyFields &fields);

// A dictionary for bodies from packBody() samples; none when there are too
// few to learn from or zstd refuses.
std::optional<std::string> trainBodyDictionary(const std::vector<std::string_view> &samples);

class BodyWriter {
public:
    // Without a dictionary every body stays uncompressed.
    explicit BodyWriter(std::string_view dictionary = {});
    ~BodyWriter();
    BodyWriter(const BodyWriter &) = delete;
    BodyWriter &operator=(const BodyWriter &) = delete;

    bool compresses() const { return m_cdict != nullptr; }
    // The stored form of a packBody() result; none when zstd fails.
    std::optional<std::string> store(const std::string &packed);

private:
    void *m_cdict = nullptr;
    void *m_cctx = nullptr;
    std::string m_buf;
};

class BodyReader {
public:
    explicit BodyReader(std::string_view dictionary = {});
    ~BodyReader();
    BodyReader(const BodyReader &) = delete;
    BodyReader &operator=(const BodyReader &) = delete;

    bool hasDictionary() const { return m_ddict != nullptr; }
    // The fields of a stored body, pointing into stored or into buf; false
    // (and every field empty) when it is damaged or needs a dictionary this
    // reader does not have.
    bool read(std::string_view stored, std::string &buf, BodyFields &out) const;

private:
    void *m_ddict = nullptr;
    void *m_dctx = nullptr;
};

} // namespace kirondo::filmlist
