/*
 * Follows each mesh primitive through the glTF JSON, from its accessors to the buffer view and the
 * buffer, and compares the stored index integers with the count of its POSITION accessor. The
 * input is first tried as a .glb and split into its JSON and BIN chunks; if that fails, the same
 * bytes are parsed as plain JSON. A lookup helper that meets a missing or mistyped link gives
 * null, a fallback or no bytes, and the primitive is then passed over in silence.
 */
#include "gltf_check.h"

#include <cstring>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "mesh_readers.h"
#include "text_input.h"

namespace {

using Json = nlohmann::json;

constexpr std::uint32_t glb_magic = 0x46546C67;  // "glTF"
// As little-endian bytes these spell "JSON", and "BIN" with a closing zero.
constexpr std::uint32_t json_chunk = 0x4E4F534A, bin_chunk = 0x004E4942;

// `binary` is a view into the caller's file bytes, which must outlive this record; it stays empty
// for plain JSON input.
struct GltfParts {
    Json document;
    std::string_view binary;  // the BIN chunk of a .glb
};

// Gives nothing for bytes without the 12-byte .glb header, for a chunk running past the end and
// for JSON that does not parse; the caller then tries the bytes as plain JSON.
std::optional<GltfParts> split_glb(std::string_view bytes)
{
    ByteReader in(bytes, true);
    std::uint32_t magic = 0, version = 0, length = 0;
    if (!in.read(&magic, 4) || magic != glb_magic || !in.read(&version, 4) || !in.read(&length, 4)) return std::nullopt;
    GltfParts parts;
    bool have_json = false;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        std::uint32_t chunk_length = 0, type = 0;
        std::memcpy(&chunk_length, bytes.data() + at, 4);
        std::memcpy(&type, bytes.data() + at + 4, 4);
        at += 8;
        // The loop condition keeps `at` within the file, so this subtraction cannot wrap, as
        // adding a huge `chunk_length` to `at` could.
        if (chunk_length > bytes.size() - at) return std::nullopt;
        const std::string_view chunk = bytes.substr(at, chunk_length);
        if (type == json_chunk) {
            parts.document = Json::parse(chunk, nullptr, false);
            have_json = !parts.document.is_discarded();
        } else if (type == bin_chunk) {
            parts.binary = chunk;
        }
        // Chunks start on 4-byte boundaries: a length of 13 advances by 16.
        at += (chunk_length + 3) & ~3u;
    }
    if (!have_json) return std::nullopt;
    return parts;
}

// Accepts the standard and the URL-safe alphabet, stops at the first '=' and fails on other
// characters, whitespace included.
std::optional<std::string> base64_decode(std::string_view text)
{
    std::string out;
    unsigned word = 0;
    int bits = 0;
    for (char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        else if (c >= '0' && c <= '9') value = c - '0' + 52;
        else if (c == '+' || c == '-') value = 62;
        else if (c == '/' || c == '_') value = 63;
        else if (c == '=') break;
        else return std::nullopt;
        // Example "TQ==": T is 19 and Q is 16, so the word is 1232 with 12 bits; shifting off the
        // lower 4 leaves 77, 'M'. Leftover bits at the end are dropped.
        word = (word << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((word >> bits) & 0xFF));
        }
    }
    return out;
}

// The bytes of a buffer: a data URI, a file next to the glTF file, or the .glb's own chunk.
std::optional<std::string> buffer_bytes(const std::string &path, const Json &buffer, std::string_view binary)
{
    if (!buffer.contains("uri")) return binary.empty() ? std::nullopt : std::optional<std::string>(std::string(binary));
    if (!buffer["uri"].is_string()) return std::nullopt;
    const std::string uri = buffer["uri"].get<std::string>();
    if (uri.rfind("data:", 0) == 0) {
        const std::size_t comma = uri.find(',');
        if (comma == std::string::npos || uri.substr(0, comma).find(";base64") == std::string::npos) return std::nullopt;
        return base64_decode(std::string_view(uri).substr(comma + 1));
    }
    // A relative name is resolved against the glTF file's directory, not the working directory.
    const std::filesystem::path file = std::filesystem::path(path).parent_path() / uri;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    try {
        return read_whole_file(file.string());
    } catch (const ToolError &) {
        return std::nullopt;
    }
}

// Only an unsigned JSON integer counts: -1, 2.0 and "2" all give the fallback.
std::size_t number(const Json &object, const char *key, std::size_t fallback = 0)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_number_unsigned() ? found->get<std::size_t>() : fallback;
}

// The pointer leads into `document` and is valid only as long as that lives unchanged.
const Json *element(const Json &document, const char *array, const Json &index)
{
    if (!index.is_number_unsigned()) return nullptr;
    const auto found = document.find(array);
    if (found == document.end() || !found->is_array() || index.get<std::size_t>() >= found->size()) return nullptr;
    return &(*found)[index.get<std::size_t>()];
}

// Checks one primitive's index list; returns quietly where the file cannot be followed.
void check_primitive(const std::string &path, const Json &document, std::string_view binary, const Json &primitive,
                     const std::string &name)
{
    if (!primitive.is_object() || !primitive.contains("indices") || !primitive.contains("attributes")) return;
    const Json &attributes = primitive["attributes"];
    if (!attributes.is_object() || !attributes.contains("POSITION")) return;
    const Json *positions = element(document, "accessors", attributes["POSITION"]);
    const Json *indices = element(document, "accessors", primitive["indices"]);
    if (!positions || !indices || !indices->contains("bufferView")) return;
    const Json *view = element(document, "bufferViews", (*indices)["bufferView"]);
    if (!view || !view->contains("buffer")) return;
    const Json *buffer = element(document, "buffers", (*view)["buffer"]);
    if (!buffer) return;
    const std::size_t vertex_count = number(*positions, "count"), index_count = number(*indices, "count");
    std::size_t size = 0;
    // The glTF codes for unsigned byte, short and int; a missing type reads as 0 and ends the
    // check.
    switch (number(*indices, "componentType")) {
    case 5121: size = 1; break;
    case 5123: size = 2; break;
    case 5125: size = 4; break;
    default: return;
    }
    // Without a byteStride the entries are tightly packed, so the stride is the entry size.
    const std::size_t stride = number(*view, "byteStride", size);
    const std::size_t start = number(*view, "byteOffset") + number(*indices, "byteOffset");
    const auto bytes = buffer_bytes(path, *buffer, binary);
    // Zero entries must be ruled out before `index_count - 1`, which would wrap. The last entry
    // needs only its own size: 6 shorts from byte 112 need 112 + 5 * 2 + 2 = 124 bytes.
    if (!bytes || index_count == 0 || start + (index_count - 1) * stride + size > bytes->size()) return;
    for (std::size_t i = 0; i < index_count; ++i) {
        // Starts at zero because a 1- or 2-byte entry does not fill all four bytes.
        std::uint32_t value = 0;
        ByteReader(std::string_view(*bytes).substr(start + i * stride, size), true).read(&value, size);
        if (value < vertex_count) continue;
        input_error(path, 0,
                    name + ": entry " + std::to_string(i) + " of the index list refers to vertex " + std::to_string(value) +
                        ", but the primitive has " + std::to_string(vertex_count) + " vertices" +
                        (vertex_count ? " (0 to " + std::to_string(vertex_count - 1) + ")" : ""));
    }
}

}  // namespace

void check_gltf_indices(const std::string &path, std::string_view bytes)
{
    std::optional<GltfParts> parts = split_glb(bytes);
    if (!parts) {
        GltfParts text;
        text.document = Json::parse(bytes, nullptr, false);
        if (text.document.is_discarded()) return;
        parts = std::move(text);
    }
    const Json &document = parts->document;
    if (!document.is_object() || !document.contains("meshes") || !document["meshes"].is_array()) return;
    const Json &meshes = document["meshes"];
    for (std::size_t m = 0; m < meshes.size(); ++m) {
        if (!meshes[m].is_object() || !meshes[m].contains("primitives") || !meshes[m]["primitives"].is_array()) continue;
        const Json &primitives = meshes[m]["primitives"];
        for (std::size_t p = 0; p < primitives.size(); ++p)
            check_primitive(path, document, parts->binary, primitives[p],
                            "mesh " + std::to_string(m) + ", primitive " + std::to_string(p));
    }
}
