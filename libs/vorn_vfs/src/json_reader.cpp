#include "json_reader.hpp"

#include <set>
#include <vector>

namespace vorn::vfs::detail {
namespace {

// Builds the document while enforcing the nesting limit and refusing duplicate members,
// neither of which the library's own DOM parser reports.
class StrictBuilder : public nlohmann::json_sax<Json> {
  public:
    explicit StrictBuilder(std::string* error) : error_(error) {}

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(v)); }
    bool binary(binary_t&) override { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        Frame& frame = stack_.back();
        if (!frame.keys.insert(k).second) return fail("duplicate member \"" + k + "\"");
        frame.pending_key = k;
        return true;
    }

    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        return fail(ex.what());
    }

    Json take() { return std::move(root_); }
    bool failed() const { return failed_; }

  private:
    struct Frame {
        Json* value;
        std::set<std::string> keys;
        std::string pending_key;
    };

    bool fail(std::string message) {
        if (!failed_ && error_ != nullptr) *error_ = std::move(message);
        failed_ = true;
        return false;
    }

    Json* place(Json v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Frame& frame = stack_.back();
        if (frame.value->is_array()) {
            frame.value->push_back(std::move(v));
            return &frame.value->back();
        }
        Json& slot = (*frame.value)[frame.pending_key];
        slot = std::move(v);
        return &slot;
    }

    bool put(Json v) {
        place(std::move(v));
        return true;
    }

    bool open(Json container) {
        if (static_cast<int>(stack_.size()) >= kJsonNestingLimit) {
            return fail("nesting deeper than " + std::to_string(kJsonNestingLimit) + " levels");
        }
        Json* slot = place(std::move(container));
        stack_.push_back(Frame{slot, {}, {}});
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    std::string* error_;
    Json root_;
    std::vector<Frame> stack_;
    bool failed_ = false;
};

}  // namespace

std::optional<Json> parse_json_strict(std::string_view text, std::string* error) {
    StrictBuilder builder(error);
    const bool ok = Json::sax_parse(text.begin(), text.end(), &builder,
                                    nlohmann::detail::input_format_t::json, true);
    if (!ok || builder.failed()) {
        if (error != nullptr && error->empty()) *error = "invalid JSON";
        return std::nullopt;
    }
    return builder.take();
}

bool is_single_json_document(std::string_view text) {
    return parse_json_strict(text).has_value();
}

}  // namespace vorn::vfs::detail
