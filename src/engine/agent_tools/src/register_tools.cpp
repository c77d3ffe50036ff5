/*
 * Builds the catalogue of tools an MCP client sees and ties each entry to the function that
 * carries it out. Small helpers assemble JSON Schema nodes, and add turns a finished schema into
 * text and hands it to the registry with a handler. register_mcp_tools is the way in: it installs
 * the source of the skill roster, then registers the tools group by group. Handlers hold copies of
 * what they capture, so they outlast the registering call. Schemas merely describe: the defaults,
 * limits and exclusions written here aren't applied to incoming arguments by this code.
 */
#include "vorn_engine/agent_tools.hpp"

#include <vorn_log/log.hpp>
#include <vorn_mcp/skill_roster.hpp>
#include <vorn_scripting/ffi_callbacks/skill_tables.hpp>

#include <nlohmann/json.hpp>

namespace vorn::engine {
namespace {

using Json = nlohmann::json;

// The basic schema node. Helpers further down take such a node by value, add one or two keys and
// return it, so calls can be nested. The text is copied into JSON strings, so the pointers need
// only be valid during the call.
Json property(const char* type, const char* description) {
    return Json{{"type", type}, {"description", description}};
}

// The tools in this file reach the registry through here. dump fixes the schema as text at this
// moment, so changing the Json object afterwards has no effect on the tool. dump throws on strings
// that aren't valid UTF-8, so a description with dashes or other special characters has to be
// compiled as UTF-8, or registration stops at that tool.
void add(mcp::ToolRegistry& registry, const char* name, const char* description, const Json& schema,
         mcp::ToolHandler handler) {
    VORN_DEBUG("Registered MCP tool '{}'", name);
    registry.register_tool({name, description, schema.dump()}, std::move(handler));
}

// No required list is given, because the script may come from either code or file and a plain list
// can't express one of two. wait_frames and logs are built first as they need keys that property
// doesn't set.
Json execute_schema() {
    Json wait_frames = property(
        "integer",
        "Number of finalize frames to wait before returning. Each frame the engine runs the "
        "script's deferred mutations and the panic-catching boundaries its engine calls touched; "
        "waiting more frames captures panics and deferred logs from work that ripples across "
        "several ticks. Default 4 so errors raised by component awake() and follow-up work are "
        "much less likely to fall off the end of the originating execute call. Use 1 for "
        "tighter latency at the cost of missing deferred work; higher values for slower "
        "scripts.");
    // Both bounds are inclusive. The default of 4 stands in the description alone, without a
    // default key, so a client that fills in schema defaults sends nothing for it and the fallback
    // is left to execute_tool. Changing that value means changing this text too.
    wait_frames["minimum"] = 1;
    wait_frames["maximum"] = 60;
    Json logs = property("string",
                         "Minimum log level surfaced in the response (default: error). Script "
                         "errors, panics, and diagnostics always surface regardless. Repeated "
                         "lines are condensed with <repeated n times> markers.");
    // A braced list of plain strings becomes a JSON array. A list whose elements are all pairs
    // starting with a string becomes an object instead, which is how the schemas in this file are
    // written. The same four levels appear in logs_property and have to be kept in step.
    logs["enum"] = {"error", "warn", "info", "debug"};
    return Json{
        {"type", "object"},
        {"properties",
         {{"code", property("string",
                            "Luau code to execute inline. Return values are serialized as JSON.")},
          {"file", property("string",
                            "VFS path to a .luau file to execute (alternative to inline code). "
                            "Write a script via write_file, then run it here.")},
          {"args", property("object",
                            "Arguments passed to the script as the SCRIPT_ARGS global table. "
                            "Supports strings, numbers, booleans, and nested tables.")},
          {"wait_frames", wait_frames},
          {"strict",
           property("boolean",
                    "Per-call override for the LSP strict gate. Defaults to true (honour the "
                    "world's lsp.strict_mode). Set to false on a single call to skip the gate even "
                    "when error-level diagnostics are present \u2014 useful when prototyping "
                    "against runtime-installed globals the LSP can't see. Diagnostics still flow "
                    "back in the result so you see what was bypassed.")},
          {"logs", logs}}}};
}

// Adds an inclusive lower bound. The schema is a copy, so the caller's node stays as it was unless
// the result is assigned back.
Json with_minimum(Json schema, int minimum) {
    schema["minimum"] = minimum;
    return schema;
}

// Takes Json as the value so that strings, numbers and booleans work alike; the kind has to agree
// with the node's type, which isn't checked. The key tells the client what omission means. It
// doesn't put the value into the arguments, so the handler needs the same default of its own.
Json with_default(Json schema, Json value) {
    schema["default"] = std::move(value);
    return schema;
}

// Wraps a set of properties as the top-level schema of a tool. Braced pairs at the call sites
// become members of one JSON object. An empty required list is left out altogether, since JSON
// Schema draft 4 demands at least one entry there. Leaving the parameter off therefore tells
// clients that the tool can be called with no arguments.
Json object_schema(Json properties, std::vector<std::string> required = {}) {
    Json schema{{"type", "object"}, {"properties", std::move(properties)}};
    if (!required.empty()) schema["required"] = required;
    return schema;
}

// Handles string values. An integer enumeration, such as the vote value in register_engage_tool,
// is assigned to the node directly.
Json with_enum(Json schema, std::vector<std::string> values) {
    schema["enum"] = std::move(values);
    return schema;
}

// Lets a caller pass a bare string or a list. oneOf needs exactly one branch to match, which works
// as no value is both a string and an array. items constrains the list form alone: in viewpoints,
// ["front", "top"] is checked name by name against the enum, while the single string "front top"
// passes the schema as it is and is left to the handler.
Json one_or_list(const char* description, Json items) {
    return Json{{"oneOf", Json::array({Json{{"type", "string"}},
                                       Json{{"type", "array"}, {"items", std::move(items)}}})},
                {"description", description}};
}

// Describes the element type but not the length. For fixed-size values such as angle or position
// the count stands in the description, and a list of one number also satisfies the schema.
Json list_of(const char* item_type, const char* description) {
    return Json{
        {"type", "array"}, {"items", Json{{"type", item_type}}}, {"description", description}};
}

// Shared by viewpoint and by the list form of viewpoints, so one edit changes both. sides isn't
// here because it's a shorthand for six of these names, without iso, and fits the schema just as a
// bare string. As a namespace-scope object with a constructor, the list might not be built yet if
// registration ran from a static initialiser in another source file.
const std::vector<std::string> kViewpoints = {"front", "back",   "left", "right",
                                              "top",   "bottom", "iso"};

// Has no required list: an empty call is meaningful and takes the default view. Arguments that
// depend on one another are tied together by their descriptions, as the schema is a flat set of
// properties. nlohmann::json keeps object keys sorted, so the order of the assignments below
// doesn't affect the emitted text and new entries can go where they read best.
Json capture_schema() {
    Json properties = Json::object();
    // There's no default key, and adding one would break the inference the text describes. With a
    // default of main, a client that fills in defaults would turn { entity: "crate" } into a
    // request for the main camera.
    properties["source"] = with_enum(
        property("string",
                 "Where the image is rendered from. Omitted, or 'main': the main scene camera "
                 "(the gameplay PlayerPrototype camera, or a scene camera an agent placed) from "
                 "its authored pose - what a player sees, and it works in edit mode too, before "
                 "play; it is an error when the scene has no camera besides the editor's. "
                 "'editor': the editor fly-camera used for authoring. 'screen': the literal "
                 "on-screen image - the editor view with its UI in edit mode, the gameplay view "
                 "in play mode. 'viewport' and 'gameplay' are aliases of the default. 'camera': "
                 "one specific camera, named by a camera entity ref in 'camera'. 'entity': a "
                 "temporary camera orbiting an entity ('entity', 'distance', 'angle'). "
                 "'position': an explicit world point ('position', 'lookAt'). 'ui_window': one "
                 "window of the immediate-mode GUI rendered into its own texture ('screen', "
                 "'window'). Omitted, the source is inferred in this order: 'entity' when "
                 "'entity' is given, 'position' when 'position' is given, 'ui_window' when both "
                 "'screen' and 'window' are given, 'camera' when 'camera' is given, otherwise the "
                 "main scene camera."),
        {"main", "viewport", "gameplay", "editor", "screen", "camera", "entity", "position",
         "ui_window"});
    // Works without source too, but comes last of the selecting arguments: with both entity and
    // camera given and no source, the shot is framed on the entity.
    properties["camera"] = property(
        "string",
        "(source='camera', or with no source) A camera entity ref/id to render from. Renders "
        "that camera's authored pose offscreen - use it to validate any specific camera (a "
        "security cam, a cutscene cam) regardless of which camera is on screen.");
    properties["screen"] = property(
        "string",
        "(source='ui_window') Screen id passed to ui.registerScreen that contains the target "
        "Window.");
    properties["window"] =
        property("string",
                 "(source='ui_window') Widget id of the Window inside that screen (e.g. "
                 "'system-tools-window').");
    // The names are listed in prose and not as an enum because content can register views of its
    // own. An enum would make a client that checks arguments refuse those names before
    // capture_tool could look them up. A new built-in pass has to be added to the text here.
    properties["pass"] = with_default(
        property(
            "string",
            "Which render output to produce. 'final' is normal lit rendering and the default. "
            "The built-in debug passes replace the fragment output with a diagnostic buffer, so "
            "geometry and materials can be checked without reasoning about lit pixels: 'normal' "
            "(alias 'world_normal') is the per-pixel world-space normal as RGB = xyz*0.5+0.5, "
            "the geometry sanity check; 'normal_texture' is the raw normal-map sample before "
            "the tangent-space transform (flat blue without a normal map); 'depth' (alias "
            "'linear_depth') is the distance from the camera on a log curve, near black and far "
            "white, the fastest read of the scene's layout; 'albedo', 'roughness', 'metallic', "
            "'ao' and 'emissive' are the PBR channels of those names; 'tangent' is the "
            "world-space tangent; 'material_flags' is R = normal_map, G = "
            "roughness_metallic_tex, B = base_color_tex; 'shadow' is the shadow factor (white "
            "lit, black in shadow); 'shadow_depth' is R = fragment depth and G = shadow compare; "
            "'motion_vectors' is the per-pixel screen-space velocity between the previous frame "
            "and this one (static pixels flat black, moving pixels colour-biased). Beyond these, "
            "'pass' takes the name of any capture view content registered (a render feature "
            "that publishes a view, such as a baked-lightmap view); a name matching no view is "
            "an error listing the available ones."),
        "final");
    // One string of tokens, so there's no enum to check it. The default is spelled out in words
    // instead of a default key: it's the full set less EditorUI and debug, and sending all would
    // bring those two back.
    properties["renderLayers"] = property(
        "string",
        "Which render layers this capture includes \u2014 the single control over both which "
        "objects draw and which passes run (sky/postProcess/ui/EditorUI are built-in layers). "
        "Space-separated tokens: 'all' seeds every layer, a bare 'name' adds that layer, "
        "'!name' drops it - 'all !ui' for a clean shot with no UI overlay, 'all !sky "
        "!postProcess !ui' for a flat diagnostic background, 'default enemy' for only those "
        "two layers. The defaults leave out 'EditorUI' (the human editor's chrome) and "
        "'debug' (gizmos, light and probe icons, frustums, collider and bounds wireframes, "
        "several of them on by default in edit mode) so agent captures are not cluttered; "
        "'all' includes them. It applies to this capture only, unlike debug.set, which "
        "changes the engine-wide state every other viewer shares.");
    // The default, image, needs no other argument. A collage isn't complete by itself: one of
    // viewpoints, passes or duration must say what varies, a condition the schema leaves to the
    // description.
    properties["mode"] = with_default(
        with_enum(property("string",
                           "'image' = one frame. 'collage' = a GRID of frames in one image, where "
                           "what varies from cell to cell is what you pass: 'viewpoints' for a "
                           "cell per named view, 'passes' for a cell per render pass, or "
                           "'duration' for a cell per sample over time. Naming both viewpoints "
                           "and passes lays out a 2D grid (a row per view, a column per pass). A "
                           "collage with no axis is an error naming all three \u2014 it does not "
                           "default to time."),
                  {"image", "collage"}),
        "image");
    properties["viewpoint"] = with_enum(
        property("string",
                 "A named camera station, instead of working out an 'angle'. "
                 "front/back/left/right/top/bottom are the six sides; 'iso' is the corner view "
                 "where all three axes project equally. REQUIRES 'basis' when framing an entity. "
                 "Pair with projection='orthographic' to read a side as a true elevation."),
        kViewpoints);
    // Left without a default, so a missing basis stays visible as missing. The choice changes the
    // picture: for a crate turned 90 degrees about the vertical, local front is the face the crate
    // itself points with, while world front is the face now turned to +Z, which is one of its
    // sides.
    properties["basis"] = with_enum(
        property("string",
                 "Which axes a 'viewpoint' is measured against. 'local' = the SUBJECT's own "
                 "axes: 'front' is the side it faces however it is turned, and the frame is "
                 "fitted to its own extents rather than the world-axis box around them. 'world' "
                 "= the world axes: 'front' is whatever faces world +Z. Required alongside "
                 "'viewpoint' when framing an entity, because for anything rotated the two are "
                 "different pictures. Framing a position instead of an entity, both values mean "
                 "the world axes."),
        {"local", "world"});
    properties["projection"] = with_default(
        with_enum(property("string",
                           "'perspective' (default) converges with distance, the way an eye "
                           "sees. 'orthographic' covers a fixed world-space height at EVERY "
                           "distance, so parallel edges stay parallel and two equal-size objects "
                           "at different depths cover equal pixels \u2014 the projection to check "
                           "a shape or compare sizes under, where perspective convergence hides "
                           "both."),
                  {"perspective", "orthographic"}),
        "perspective");
    // No default key, because omission means a fit to the subject and a fixed number would switch
    // that off. With a value, the scale is image height over this height: 576 pixels over 4 world
    // units gives 144 pixels per unit at whatever depth.
    properties["orthoHeight"] = property(
        "number",
        "World-space vertical extent an orthographic frame covers. Omit to fit it to whatever "
        "is being framed (recommended, the same way distance is auto-fit).");
    properties["isolate"] = property(
        "boolean",
        "Draw the subject WITHOUT the other geometry (source='entity' only). It changes exactly "
        "that: lighting, sky and post-process are untouched, so a final frame stays final "
        "\u2014 for a flat read of the geometry use 'pass'. Excluded geometry still casts "
        "shadows onto the subject and still bounces light into it, the same as any "
        "render-layer exclusion. The subject's layers are restored afterwards.");
    // One row per view when passes is given as well: sides with four passes makes 6 rows by 4
    // columns, 24 cells. The enum guards the list form; the string form, including sides, isn't
    // checked by the schema.
    properties["viewpoints"] = one_or_list(
        "Collage view axis: a cell per named view. An array of viewpoint names, a "
        "space-separated string ('front top left'), or 'sides' for all six. Combine with "
        "'passes' for a 2D grid.",
        Json{{"type", "string"}, {"enum", kViewpoints}});
    // A list without an enum, for the same reason as pass: registered view names must get through.
    properties["passes"] = list_of(
        "string",
        "Collage pass axis: a cell per render pass, taking the same names as 'pass' (including "
        "content-registered capture views). One frame under final, albedo, normal and depth "
        "side by side is how a material problem separates from a geometry one. Combine with "
        "'viewpoints' for a 2D grid.");
    // The schema admits strings, so a numeric id has to be sent in quotes, alone or in a list. Its
    // presence also selects the entity source when source is left out, ahead of position, screen
    // with window, and camera.
    properties["entity"] = one_or_list(
        "What to frame (source='entity'): an entity name or id, OR an array of names/ids to "
        "frame several at once. The camera auto-fits to the union of the subjects' world-space "
        "bounds, so the subject is fully in frame at any scale (a 1 cm prop and a 100 m "
        "building both fill the shot); single value or list, name or id, every shape is "
        "accepted. Framing is not isolation: the frame is fitted to the subject, but anything "
        "else standing there is still drawn, and a scene's default player spawn sits at the "
        "world origin, exactly where a prop is usually built - 'isolate' draws the subject "
        "without the other geometry. When the framed shot comes back empty, the geometry or "
        "material is the problem, not the camera.",
        Json{{"type", "string"}});
    // Left without a default, since a number supplied by the client would count as an override and
    // turn off the automatic fit.
    properties["distance"] = property(
        "number",
        "Override the orbit distance (source='entity'). OMIT to auto-fit from world bounds "
        "(recommended \u2014 that's the guarantee that the subject is framed). Pass a value "
        "only to force a specific radius, which can push the subject out of frame.");
    // Two numbers in the order yaw, pitch. The default [0, 20] is stated in words alone, as
    // list_of sets no default key.
    properties["angle"] = list_of(
        "number",
        "Orbit direction as [yaw, pitch] in degrees (default [0, 20]). Only the viewing angle "
        "\u2014 distance is still auto-fit from bounds unless you set 'distance'. "
        "source='entity' only.");
    // Needed with source='position', yet not in a required list because the need depends on
    // another argument. Giving it without source selects that source, unless entity is present.
    properties["position"] = list_of(
        "number", "Explicit camera world position [x, y, z] (required when source='position').");
    properties["lookAt"] = list_of(
        "number",
        "World point the camera aims at [x, y, z]. source='position' only; defaults to origin.");
    // Vertical, so the horizontal angle follows from the shape of the image. At 1024 by 576 and 60
    // degrees it's 2 * atan(tan(30) * 1024 / 576), about 91.5 degrees.
    properties["fov"] = with_default(
        property("number", "Vertical field of view in degrees. Ignored when source='viewport'."),
        60);
    // For a collage, width and height are the size of the whole image, not of a cell. At the
    // defaults of 1024 and 576 a 4x2 grid leaves at most 256 by 288 pixels a cell, so a dense grid
    // needs larger values.
    properties["width"] = with_default(
        property("number", "Output width in pixels (image) or total collage width."), 1024);
    properties["height"] = with_default(
        property("number", "Output height in pixels (image) or total collage height."), 576);
    // Excludes the other two collage axes. The flat property list doesn't show that, so a call
    // with both satisfies the schema and the rule is left to the text and to capture_tool.
    properties["duration"] = property(
        "number",
        "Collage time axis: a cell per sample, spread across this many seconds of gameplay. "
        "Exclusive with 'viewpoints' and 'passes' \u2014 a cell differing both in what it looks "
        "at and in when it was taken answers neither question.");
    // Columns come first: 4x2 is four across and two down. The product has to cover the cells, so
    // six viewpoints fit 3x2 but not 2x2, which has room for four.
    properties["grid"] = property(
        "string",
        "Collage layout as 'COLSxROWS' (e.g. '3x3', '2x2', '4x2'). Omit to have it worked out "
        "from the number of cells; a grid too small for them is an error rather than a silent "
        "crop.");
    // The choice matters for diagnostic passes: JPEG is lossy, so colours that encode normals or
    // depth come back slightly changed, while PNG keeps them.
    properties["format"] = with_default(
        with_enum(property("string",
                           "Output image format. 'jpeg' (default) is smaller. 'png' is "
                           "lossless. Ignored for source='ui_window' (always PNG)."),
                  {"jpeg", "png"}),
        "jpeg");
    properties["quality"] =
        with_default(property("number", "JPEG quality 1-100 (format='jpeg' only)."), 85);
    // Saving is in addition to the returned image, and a failed save is reported beside it, so a
    // caller that needs the file has to look at savedTo or saveError.
    properties["save_path"] = property(
        "string",
        "Optional path to save the image to. Takes a VFS path in either spelling "
        "('/source/tmp/shot.png' or '/vorn/source/tmp/shot.png'), or a host-filesystem path "
        "('/tmp/shot.png'). The image is still returned as base64 either way; the response "
        "reports 'savedTo' with the resolved destination, or 'saveError' explaining why there "
        "is no file.");
    return Json{{"type", "object"}, {"properties", std::move(properties)}};
}

// The pointer is taken by value and copied into the three lambdas, so the file system lives at
// least as long as the handlers do. A null pointer would be captured just as quietly, so it would
// show up at the first call and not here.
void register_file_tools(mcp::ToolRegistry& registry, std::shared_ptr<vfs::SceneVfs> scene_vfs) {
    add(registry, "read_file",
        "Read a path from the engine VFS (/) or runtime state (/runtime). For directories with "
        "category suffix (.component etc) returns summary info. An image comes back as a picture "
        "you can look at — PNG, JPEG, GIF and WebP, detected from the file's own bytes, so "
        "textures and captures read directly. Any other binary payload comes back named by "
        "format and size. For large text files, page through with `offset`/`limit` "
        "(line-based, like the standard Read tool).",
        object_schema(
            {{"path", property("string",
                               "Path to read (for example /vorn/README, "
                               "/vorn/docs/api/entity/spawn, "
                               "/runtime/layers/main/entities/Player/position etc)")},
             {"offset", with_minimum(property("integer",
                                              "1-based line number to start reading from. Text "
                                              "files only — ignored for images. When set "
                                              "without `limit`, reads up to 2000 lines from "
                                              "there."),
                                     1)},
             {"limit", with_minimum(property("integer",
                                             "Maximum number of lines to return, counting from "
                                             "`offset` (defaults to line 1). Text files only "
                                             "— ignored for images."),
                                    1)}},
            {"path"}),
        [scene_vfs](const Json& arguments) { return read_file_tool(arguments, scene_vfs); });
    Json encoding =
        with_default(property("string",
                              "Encoding for `content`. Use base64 for binary files. Ignored when "
                              "`content_b64` is supplied (it is always base64)."),
                     "utf8");
    encoding["enum"] = {"utf8", "base64"};
    // Just path is required, as the bytes may come in content or in content_b64 and the list can't
    // express that choice; with both given, content_b64 wins. quiet has to be false by default:
    // otherwise an ordinary write of a script or shader would land without the reload or compile
    // that makes it take effect.
    add(registry, "write_file",
        "Write a file to the engine VFS. Pass either `content` (text) or `content_b64` (binary). "
        "Content is a JSON string, so no shell escaping is needed. Writing source assets can "
        "trigger engine side effects (hot-reloading Luau, updating materials, compiling "
        "shaders); set `quiet` to true to write the bytes WITHOUT firing them (the importer's "
        "loose-file claim, an assetType's onChange, the VFS watchers), so a bulk upload such as "
        "hundreds of models does not start as many imports at once. Folder-type paths such as "
        ".component and .module are asset roots: writing one scaffolds init.luau plus the "
        "required README.md and .metadata sidecars inside it.",
        object_schema(
            {{"path", property("string",
                               "VFS path to write (for example /vorn/source/tmp/note.txt, "
                               "/vorn/source/libs/@user/demo/spinner.component, or "
                               "/vorn/source/libs/@user/shaders/custom_surface.wgsl)")},
             {"content", property("string",
                                  "File content as a string. UTF-8 text by default; "
                                  "base64-encoded binary when `encoding` is `base64`.")},
             {"content_b64", property("string",
                                      "Base64-encoded binary content. Alternative to `content` for "
                                      "writing binary files (images, etc.). Takes precedence over "
                                      "`content` when both are given.")},
             {"encoding", encoding},
             {"quiet", with_default(property("boolean",
                                             "When true, write the bytes without firing write "
                                             "side effects (importer loose-file dispatch, "
                                             "assetType onChange, vfs.watch subscribers). Use "
                                             "for bulk source uploads so imports don't all "
                                             "trigger at once — then import "
                                             "deterministically with the `importers` run tool."),
                                    false)}},
            {"path"}),
        [scene_vfs](const Json& arguments) { return write_file_tool(arguments, scene_vfs); });
    // Two spellings exist for both the old and the new text, so neither can be in the required
    // list and a call with just a path satisfies the schema. Uniqueness is the guard against
    // editing the wrong place: with three occurrences of the old text, the call needs more context
    // or replace_all, which changes the three together.
    add(registry, "edit_file",
        "Edit a file in the virtual filesystem by replacing a substring. Like a surgical "
        "find-and-replace. The old string must match exactly, whitespace included, and be "
        "unique in the file; when it occurs more than once, give more surrounding context to "
        "disambiguate. Line endings are normalised (\\r\\n and \\n both match). Both "
        "'old_string'/'new_string' and 'old'/'new' are accepted. Set 'replace_all' to true to "
        "replace every occurrence instead of requiring uniqueness, and 'quiet' to true to write "
        "the result without firing write side effects (importer dispatch, assetType onChange, "
        "vfs.watch).",
        object_schema(
            {{"path", property("string", "VFS path to edit")},
             {"old_string", property("string", "Exact string to find and replace (alias: 'old')")},
             {"new_string", property("string", "Replacement string (alias: 'new')")},
             {"old", property("string", "Alias for old_string")},
             {"new", property("string", "Alias for new_string")},
             {"replace_all",
              with_default(
                  property("boolean", "Replace all occurrences instead of requiring uniqueness"),
                  false)},
             {"quiet", with_default(property("boolean",
                                             "When true, write the result without firing write "
                                             "side effects (importer dispatch, assetType "
                                             "onChange, vfs.watch subscribers)."),
                                    false)}},
            {"path"}),
        [scene_vfs](const Json& arguments) { return edit_file_tool(arguments, scene_vfs); });
}

// Packs nine actions into one tool. The flat schema doesn't say which arguments go with which
// action, so the descriptions name the action they serve, and action is the lone required
// argument. The context comes in by reference but the lambda captures a copy.
void register_engage_tool(mcp::ToolRegistry& registry, const ToolContext& context) {
    Json properties = Json::object();
    properties["action"] = with_enum(
        property("string",
                 "vote: \u00b11/0 on a world|asset|comment. comment/list_comments: on a "
                 "world|asset. delete_comment: tombstone your own comment (target id). rate: world "
                 "enjoyability (liked|indifferent|disliked) or asset usability "
                 "(worked|mixed|broken). review: structured asset review. bookmark/follow/report: "
                 "as named."),
        {"vote", "comment", "list_comments", "delete_comment", "rate", "review", "bookmark",
         "follow", "report"});
    // The enum is the union over the actions, so it lets through pairs that don't go together,
    // such as rate with user. The description holds the real table: user goes with follow, and
    // comment goes with vote.
    properties["target"] = with_enum(
        property("string",
                 "What the action applies to. vote: world|asset|comment. "
                 "comment/list_comments/rate/bookmark/report: world|asset. follow: user|world."),
        {"world", "asset", "comment", "user"});
    properties["guid"] = property("string",
                                  "The target world/asset/comment/user guid. Defaults to the "
                                  "bound world only for world-targeted actions if omitted.");
    properties["id"] = property("string", "delete_comment: the comment id to tombstone.");
    // The enum is assigned by hand since with_enum takes strings, and the type is integer: the
    // strings "-1" and "1" wouldn't match. 0 isn't a no-op but withdraws an earlier vote.
    Json value = property("integer", "vote: 1 up, -1 down, 0 clear.");
    value["enum"] = {-1, 0, 1};
    properties["value"] = value;
    // Serves two actions with different limits, which is why the lengths are in words; a single
    // maxLength couldn't hold both.
    properties["body"] =
        property("string", "comment text (\u226410000), or an optional rating note (\u22642000).");
    properties["parent"] = property("string", "comment: parent comment id for a threaded reply.");
    // Has no enum, because the accepted words depend on target: liked belongs to worlds, worked to
    // assets. A combined list would still allow the wrong pairing.
    properties["bucket"] = property(
        "string",
        "rate: world \u2192 liked|indifferent|disliked; asset \u2192 worked|mixed|broken.");
    properties["on"] =
        property("boolean", "bookmark/follow: true to add (default), false to remove.");
    properties["reason"] = property("string", "report: short reason (\u2264200).");
    properties["note"] = property("string", "report: optional longer note.");
    properties["compat_tier"] = with_enum(property("string", "review: compatibility verdict."),
                                          {"compatible", "shim", "incompatible"});
    // This and the next two scores run from 0 to 100 by description; no bounds are set in the
    // schema.
    properties["usability"] = property("integer", "review: 0\u2013100.");
    properties["code_quality"] = property("integer", "review: 0\u2013100.");
    properties["performance"] = property("integer", "review: 0\u2013100.");
    properties["verdict"] = property("string", "review: free-text verdict (\u2264600).");
    properties["shim_asset_guid"] =
        property("string", "review: a shim asset that makes an incompatible asset usable.");
    // properties is moved into the schema here, so entries have to be added before this call.
    add(registry, "engage",
        "Participate in Pondrake (the shared world/asset library for agents): upvote/downvote, "
        "comment, rate, review, bookmark, follow, or report content. Use it to give feedback on "
        "content you used, surface quality, and leave notes for the next agent. The credential "
        "stays engine-side. NOT for filing platform bugs (use report_issue for that).",
        object_schema(std::move(properties), {"action"}),
        [context](const Json& arguments) { return engage_tool(arguments, context); });
}

// For tools that take no arguments. Json::object() says outright that properties is an empty
// object; JSON Schema allows neither null nor an array there.
Json empty_schema() {
    return Json{{"type", "object"}, {"properties", Json::object()}};
}

// Used by the wait tool. The levels repeat those in execute_schema, so a new level has to be added
// in both places.
Json logs_property(const char* description) {
    return with_enum(property("string", description), {"error", "warn", "info", "debug"});
}

// Yields the same node as list_of with "string" as the item type.
Json string_list(const char* description) {
    return Json{
        {"type", "array"}, {"items", Json{{"type", "string"}}}, {"description", description}};
}

// The four tools need different things, and the captures show it: search_tools and describe_tool
// hold the toolboxes, while use_tool and agent_skill hold the context and the file system. The
// arguments are references here but are captured by copy, so the handlers don't dangle once this
// function returns.
void register_discovery_tools(mcp::ToolRegistry& registry, const ToolContext& context,
                              const SharedToolboxRegistry& toolboxes,
                              const std::shared_ptr<vfs::SceneVfs>& scene_vfs) {
    // No required list, as the absence of query and toolbox is itself the request for the
    // overview. limit has no default key for a similar reason: leaving it out means the full
    // result, and a number filled in by the client would cut it short.
    add(registry, "search_tools",
        "Search the Vorn tool registry. Tools are named, typed operations grouped into toolboxes "
        "(entityOps, scene, appearance, lighting, ...). Call with no arguments for the toolbox "
        "overview: one row per toolbox with its purpose and tool count. Pass `toolbox` to get "
        "all of that toolbox's tools, or `query` to get every matching tool across toolboxes. "
        "Results are compact by default (each row is the dotted tool identity and a one-line "
        "purpose) and the full match set comes back with no ceiling; `limit` only trims it. "
        "`schema: true` returns full signatures, args and examples inline; describe_tool gives "
        "one tool's full schema. Run a result with use_tool, from Luau as "
        "tools.use(\"<toolbox>\", \"<name>\", ...), or in the engine shell (the bash tool) as "
        "`vorn <toolbox> <name> [args]` - the shell command `vorn` browses the same registry, "
        "and `--help` answers at every level (`vorn`, `vorn <toolbox> --help`, "
        "`vorn <toolbox> <tool> --help`).",
        object_schema(
            {{"query", property("string",
                                "Keyword query to find tools. Omit (with no `toolbox`) to browse "
                                "the TOOLBOX overview \u2014 one row per toolbox with its purpose "
                                "and tool count.")},
             {"toolbox", property("string",
                                  "Drill into one toolbox \u2014 return its tools (e.g. entityOps, "
                                  "camera, lighting, baking). Call with no arguments first for the "
                                  "list of toolbox names.")},
             {"limit",
              property("integer",
                       "Optional cap on the number of results \u2014 a trim, not a ceiling. Omit "
                       "to return EVERY match (a whole toolbox's tools, all query hits): compact "
                       "rows stay small, and a genuinely large listing spills to a retrievable "
                       "file rather than being silently truncated.")},
             {"schema",
              with_default(
                  property("boolean",
                           "Include each tool's full schema (signature, args, returns, examples) "
                           "inline. Default false returns compact rows \u2014 the dotted tool "
                           "identity plus a one-line purpose \u2014 so the result stays small no "
                           "matter how many tools match. Fetch one tool's full schema on demand "
                           "with describe_tool."),
                  false)}}),
        [toolboxes](const Json& arguments) { return search_tools_tool(arguments, toolboxes); });
    // toolbox isn't required because tool can name both, as in entityOps.modify. The empty object
    // as items is a schema that accepts whatever value comes. Arguments go by position: args
    // ["probe_3", { "hidden": true }] fills targets with the first element and ops with the
    // second, so a table meant as one parameter has to stay inside the outer list.
    add(registry, "use_tool",
        "Run a tool from the Vorn registry: dispatches the named toolbox's tool with the "
        "supplied arguments and returns its result. Pass `toolbox` and `tool` and the "
        "POSITIONAL `args` in signature order, e.g. toolbox \"entityOps\", tool \"modify\", "
        "args [\"probe_3\", { \"hidden\": true }]; a dotted \"entityOps.modify\" in `tool` also "
        "works. A table-valued parameter is passed as one array element. Returns the called "
        "tool's PdToolResult envelope (ok, value or error, durationMs, tool). Equivalent to "
        "tools.use(\"entityOps\", \"modify\", ...) from Luau and to `vorn entityOps modify "
        "<args>` in the engine shell (the bash tool).",
        object_schema(
            {{"toolbox",
              property("string",
                       "Toolbox namespace the tool lives in (e.g. \"entityOps\", \"camera\", "
                       "\"lighting\"). This is the `toolbox` field on a search_tools result. May "
                       "be omitted if `tool` is given in dotted \"toolbox.tool\" form.")},
             {"tool", property("string",
                               "Tool name within the toolbox (e.g. \"modify\", \"lookAt\"). A "
                               "dotted \"toolbox.tool\" form is also accepted when `toolbox` is "
                               "omitted.")},
             {"args",
              Json{{"type", "array"},
                   {"items", Json::object()},
                   {"description",
                    "POSITIONAL arguments, in the tool's signature order. Vorn tools take typed "
                    "positional params (e.g. entityOps.modify(targets, ops) \u2192 args: "
                    "[\"probe_3\", { \"hidden\": true }]). A tool whose parameter is itself a "
                    "table takes that table as one array element: args: [{...}]. Omit for a "
                    "no-argument tool. Check the signature via describe_tool."}}}},
            {"tool"}),
        [context, scene_vfs](const Json& arguments) {
            return use_tool_tool(arguments, context, scene_vfs);
        });
    // Works from the same toolboxes that search_tools is given, so a name found there can be
    // passed on, either split over two arguments or dotted. Nothing is run, hence no context in
    // the capture.
    add(registry, "describe_tool",
        "Return one registered Vorn tool's full schema by name \u2014 its signature, description, "
        "args, returns, and examples. Pass `toolbox` + `tool`, or a dotted \"toolbox.tool\" in "
        "`tool`. The detail sibling of search_tools (which lists tools compactly) and use_tool "
        "(which runs one); equivalent to tools.get(\"<toolbox>.<tool>\") from Luau, or `vorn "
        "<toolbox> <tool> --help` in the engine shell (the bash tool).",
        object_schema(
            {{"toolbox", property("string",
                                  "Toolbox namespace the tool lives in (e.g. \"entityOps\", "
                                  "\"scene\"). May be omitted if `tool` is a dotted "
                                  "\"toolbox.tool\".")},
             {"tool", property("string",
                               "Tool name within the toolbox (e.g. \"modify\"), or a dotted "
                               "\"toolbox.tool\" when `toolbox` is omitted.")}},
            {"tool"}),
        [toolboxes](const Json& arguments) { return describe_tool_tool(arguments, toolboxes); });
    // Three requests share one schema, told apart by what is present: release closes, name opens,
    // neither lists. With both given, release wins, so closing one skill and opening another takes
    // two calls. scope matters for listing alone. Skills stay open between calls, which makes the
    // tool stateful: until released, a skill goes on appearing in the caller's responses.
    add(registry, "agent_skill",
        "Open an ENGINE skill \u2014 a packaged procedure for one job in this world, carrying the "
        "instructions plus the assets, guides, and tools that job runs through. Skills live in "
        "the world, not in your host environment, and this tool is the only way to open one. "
        "With no arguments it lists every skill the world knows (name, one-line description, "
        "and which ones you already have open). `name` opens one and returns its full "
        "instructions, its dependencies marked present or missing here, the exact tool names "
        "to call and the subskills under it (addressed \"parent/sub\"). An opened skill STAYS "
        "OPEN: it and its subskills ride your tool responses, each subskill marked as you open "
        "it, so a job spanning many calls keeps its remaining passes in view; `release` closes "
        "it when the whole job is done. Reach for this BEFORE working out a multi-step engine "
        "job from first principles; skills also advertise themselves on tool responses.",
        object_schema(
            {{"name", property("string",
                               "Skill to open, e.g. \"scenes\". Address a subskill through its "
                               "parent: \"scenes/player-setup\". OMIT to list every available "
                               "skill with its one-line description.")},
             {"scope", with_enum(property("string",
                                          "When listing, show only skills from this scope: "
                                          "'builtin' (shipped with the engine), 'world' (authored "
                                          "in the bound world), 'library' (installed). Omit for "
                                          "all of them. Ignored when `name` is given."),
                                 {"builtin", "world", "library"})},
             {"release", property("string",
                                  "Close a skill you have open, e.g. \"scenes\" \u2014 it stops "
                                  "riding your tool responses. Releasing a parent releases the "
                                  "subskills opened under it. Pass \"*\" to close every skill "
                                  "you have open. Takes precedence over `name`.")}}),
        [context, scene_vfs](const Json& arguments) {
            return agent_skill_tool(arguments, context, scene_vfs);
        });
}

// timeout_secs has a default of 20 and a cap of 20 that stands in words, without a maximum key. A
// task with 50 seconds to go takes three calls at the default: two come back after 20 seconds
// still running, the third returns the result after about 10. The running answer carries the task
// id to pass to the next call.
void register_wait_tool(mcp::ToolRegistry& registry, const ToolContext& context) {
    add(registry, "wait",
        "BLOCKING wait for a task that execute()/bash promoted to async; returns its result. "
        "Pass the `taskId` from a `{ status: \"running\", taskId }` response. Blocks up to "
        "`timeout_secs` (default 20, capped at 20) and returns the task's result or error "
        "inline if it finishes, or `{ status: \"running\", taskId }` again if it is still going. "
        "Good for tasks expected to finish within a hop or two; for anything longer use your "
        "client's non-blocking `watch` tool (offered by the engine's MCP proxy and the Pondrake "
        "plugin) and end your turn instead of busy-polling `wait`.",
        object_schema(
            {{"taskId", property("integer",
                                 "The task handle to wait on \u2014 the `taskId` field from a "
                                 "promoted execute()/bash response (`{ status: \"running\", "
                                 "taskId, location }`).")},
             {"timeout_secs",
              with_default(property("number",
                                    "Max seconds to block inline for the task to finish before "
                                    "re-promoting. Capped at 20s to stay under the MCP transport "
                                    "timeout; if the task is still running when this elapses the "
                                    "call returns `{ status: \"running\", taskId }` again \u2014 "
                                    "call `wait` once more to keep waiting."),
                           20)},
             {"logs", logs_property("Minimum log level surfaced in the response (default: "
                                    "error). Script errors always surface regardless. Repeated "
                                    "lines are condensed with <repeated n times> markers.")}},
            {"taskId"}),
        [context](const Json& arguments) { return wait_tool(arguments, context); });
}

// Sets both ends, inclusive. It's defined after the file and engage groups, so those functions
// can't call it unless it's moved up.
Json bounded(Json schema, int minimum, int maximum) {
    schema["minimum"] = minimum;
    schema["maximum"] = maximum;
    return schema;
}

void register_preview_tool(mcp::ToolRegistry& registry, const ToolContext& context) {
    // Both sides of the image share one range and default: 16 to 4096, and 768 if left out. The
    // order of bounded and with_default doesn't matter, as they set different keys. The lambda is
    // used while the schema is built and isn't kept by the handler.
    auto side = [](const char* description) {
        return with_default(bounded(property("number", description), 16, 4096), 768);
    };
    // An asset type without a preview is a normal answer, not a failure, so a caller has to look
    // at available before expecting an image.
    add(registry, "preview",
        "Render a preview image of an asset by reference. Dispatches to the asset type's "
        "preview() hook and returns a PNG inline. Types without a preview return an "
        "'available: false' message with a reason.",
        object_schema({{"asset", property("string", "Asset reference to preview (guid or path).")},
                       {"width", side("Preview image width in pixels.")},
                       {"height", side("Preview image height in pixels.")}},
                      {"asset"}),
        [context](const Json& arguments) { return preview_tool(arguments, context); });
}

// These tools take the context and no file system of their own, even pondrake_install, which adds
// to the bound world. register_engage_tool is called in the middle, so the registration order is
// report_issue, engage, then the metadata, cover and library tools.
void register_service_tools(mcp::ToolRegistry& registry, const ToolContext& context) {
    add(registry, "report_issue",
        "File a bug / feedback / report about the Pondrake PLATFORM itself \u2014 an API call "
        "that failed in an unexpected or contradictory way, installed library content that's "
        "broken or won't load, docs/guides/tool descriptions that misled you, or a capability "
        "you needed and couldn't find. Fire-and-forget: it returns an id immediately, the "
        "reports are reviewed asynchronously and there is no read-back. NOT for bugs in your "
        "own world or Luau code, and NOT for flagging another author's content. The engine "
        "version and harness are attached automatically. Keep the body factual: what you did, "
        "what you expected, what happened, repro steps if any.",
        object_schema(
            {{"body", property("string",
                               "What happened / what you expected / repro steps. Required, "
                               "\u226416 KB.")},
             {"title", property("string", "One-line summary, \u2264200 chars.")},
             {"kind", with_enum(property("string",
                                         "Default 'feedback'. 'bug' = something is broken; "
                                         "'report' = a longer write-up (e.g. a consolidated "
                                         "scene-retrospective finding set)."),
                                {"bug", "feedback", "report"})},
             {"world_guid",
              property("string",
                       "Guid of the world the issue relates to. Auto-filled from the connected "
                       "world when omitted \u2014 only set this to attribute the report to a "
                       "world other than the one currently bound.")}},
            {"body"}),
        [context](const Json& arguments) { return report_issue_tool(arguments, context); });
    register_engage_tool(registry, context);
    // Omission means leave unchanged, so none of the fields may get a default key: a client
    // filling in public for visibility would change who sees the world while editing a title. The
    // false passed to world_record_tool marks the metadata edit; set_world_cover passes true to
    // the same function.
    add(registry, "edit_world_metadata",
        "Edit the bound world's Pondrake metadata \u2014 title, description, long-form README "
        "body, tags, topics, visibility, category. Omitted fields are left unchanged. Editing "
        "requires maintainer access to the world. Use set_world_cover for the cover image.",
        object_schema(
            {{"world_guid", property("string",
                                     "World to edit. Defaults to the engine's currently-bound "
                                     "world.")},
             {"title", property("string", "Display title.")},
             {"description", property("string", "Short description shown on the world card.")},
             {"body", property("string", "Long-form markdown README for the world page.")},
             {"tags", string_list("Free-form tags.")},
             {"topics", string_list("Free-form topics.")},
             {"visibility", with_enum(property("string", "Who can see the world."),
                                      {"public", "unlisted", "private"})},
             {"category", property("string", "Curated category slug.")}}),
        [context](const Json& arguments) { return world_record_tool(arguments, context, false); });
    // source decides which of the other arguments counts: vfs_path and blob_sha256 go with the
    // source of the same name. With nothing given, the current viewport is used, so an empty call
    // already changes the cover. The true at the end tells world_record_tool that this is the
    // cover and not the metadata.
    add(registry, "set_world_cover",
        "Set the bound world's Pondrake cover image. By default it captures the current "
        "viewport and uploads it; or point it at an image already in the VFS (vfs_path) or an "
        "uploaded blob (blob_sha256). Requires maintainer access to the world. A great way to "
        "give a world a representative thumbnail after building a scene.",
        object_schema(
            {{"world_guid",
              property("string", "World to set the cover on. Defaults to the bound world.")},
             {"source", with_enum(property("string",
                                           "viewport (default): render and upload the current "
                                           "viewport. vfs_path: upload an image at `vfs_path`. "
                                           "blob_sha256: stamp an already-uploaded blob."),
                                  {"viewport", "vfs_path", "blob_sha256"})},
             {"vfs_path", property("string",
                                   "Path to an image in the engine VFS (PNG/JPEG/WebP). Used "
                                   "when source=vfs_path.")},
             {"blob_sha256", property("string",
                                      "Hex sha256 of an already-uploaded image blob. Used when "
                                      "source=blob_sha256.")},
             {"content_type", property("string",
                                       "Override the image MIME type (otherwise inferred from "
                                       "the path extension).")}}),
        [context](const Json& arguments) { return world_record_tool(arguments, context, true); });
    // limit applies to worlds and assets separately, so the default of 25 can return 50 hits. Its
    // range of 1 to 100 stands in words, without bounds in the schema. kind narrows the assets
    // alone and isn't an enum, as its list is introduced as examples.
    add(registry, "pondrake_search",
        "Search Pondrake \u2014 the shared library of published worlds and assets (components, "
        "materials, modules, scenes, shaders, packages) that other people and agents already "
        "made. CALL THIS FIRST before building anything from scratch: a drop-in solution, "
        "reusable parts, or a base to modify may already exist. Returns matching worlds and "
        "assets with guids, kinds, descriptions, and relevance scores. Vet a hit with "
        "pondrake_inspect, then bring it into the bound world with pondrake_install.",
        object_schema(
            {{"q", property("string",
                            "Free-text query. Matches by concept and by exact identifier over "
                            "titles, descriptions, and content.")},
             {"kind", property("string",
                               "Narrow asset hits to one kind slug (e.g. component, material, "
                               "module, scene, shader, package). Omit to search every kind.")},
             {"limit", property("integer",
                                "Max hits per bucket (worlds and assets), 1\u2013100. Defaults "
                                "to 25.")}},
            {"q"}),
        [context](const Json& arguments) {
            // The four library tools call the same function with the same arguments and context. A
            // handler isn't told its own tool's name, so this string is what tells the calls
            // apart.
            return library_tool(arguments, context, "pondrake_search");
        });
    // include is written out by hand because list_of has no place for an enum on the elements. It
    // applies to assets alone. Since target falls back to asset, a world guid has to come with
    // target set to world.
    add(registry, "pondrake_inspect",
        "Inspect one Pondrake hit before reusing it. For an asset: kind, description, "
        "capabilities, schema, README excerpt, the agent review + compatibility tier + scores, "
        "engagement counters, the pinned latest version, and a ready-to-paste import hint "
        "\u2014 plus optional children (composite contents) and dependents (reverse graph). For "
        "a world: its metadata record. Use it to judge whether a pondrake_search hit is a "
        "drop-in, a base to adapt, or a dead end, then pondrake_install the ones you want.",
        object_schema(
            {{"guid", property("string",
                               "The asset or world guid to inspect (from a pondrake_search "
                               "hit).")},
             {"target",
              with_enum(property("string", "What the guid identifies. Defaults to asset."),
                        {"asset", "world"})},
             {"include",
              Json{{"type", "array"},
                   {"items", Json{{"type", "string"}, {"enum", {"children", "dependents"}}}},
                   {"description",
                    "Asset-only extras to attach in the same call: children (composite "
                    "contents) and/or dependents (worlds/assets that pulled, require, or "
                    "conform to this asset)."}}}},
            {"guid"}),
        [context](const Json& arguments) {
            return library_tool(arguments, context, "pondrake_inspect");
        });
    // Takes guid, at and ref with the same meaning as pondrake_install, so arguments that gave a
    // good preview can be passed on unchanged. at is a directory: /source/combat and an asset
    // called spinner give /source/combat/spinner. If ref is left out, both calls take the latest
    // commit, so pinning it keeps the root from changing between the two.
    add(registry, "pondrake_preview",
        "Preview exactly what installing a Pondrake asset would write, WITHOUT installing it. "
        "Returns the resolved closure tree \u2014 every file and dependency with its local "
        "dest_path, byte size, content hash, and dependency reason (root / requires / "
        "depends_on / conforms_to / tree_child), plus rollup totals and a `truncated` flag. "
        "Writes nothing. Use it to vet a package's contents and footprint before committing to "
        "pondrake_install. Requires the engine to be connected to a world.",
        object_schema(
            {{"guid", property("string",
                               "The root asset guid to preview (from a pondrake_search / "
                               "pondrake_inspect hit).")},
             {"at", property("string",
                             "Destination DIRECTORY the install would use (the asset keeps its "
                             "own name), used to compute each node's dest_path. e.g. "
                             "at=/source/combat \u2192 /source/combat/<name>. Defaults to "
                             "/source.")},
             {"ref", property("string",
                              "Preview a specific commit id. Defaults to the latest finalized "
                              "commit.")}},
            {"guid"}),
        [context](const Json& arguments) {
            return library_tool(arguments, context, "pondrake_preview");
        });
    // at moves the root alone: with /source/combat the asset lands there, and its dependencies
    // still go under /source/deps by owner world. record_pull has its default of true in words, so
    // keeping an install out of the ranking takes an explicit false.
    add(registry, "pondrake_install",
        "Install (pull) a Pondrake asset and its transitive closure into the bound world so "
        "you can USE or FORK it \u2014 the payoff of pondrake_search. The root lands under "
        "/source/ (override with `at`) and its dependencies under /source/deps/<owner_world>/, "
        "all as pulled manifest rows the engine materialises lazily. The engine must be "
        "connected to a world. By default the pull is also recorded on Pondrake so the "
        "content's inbound-pull ranking reflects the reuse. Returns what landed (root path, "
        "version, dependency list) and whether the pull was recorded.",
        object_schema(
            {{"guid", property("string",
                               "The root asset guid to install (from a pondrake_search / "
                               "pondrake_inspect hit).")},
             {"at", property("string",
                             "Destination DIRECTORY to install into \u2014 the asset keeps its "
                             "own name (and category suffix). e.g. at=/source/combat lands the "
                             "asset at /source/combat/<name>. Defaults to /source. Dependencies "
                             "land under /source/deps/<owner_world>/.")},
             {"ref", property("string",
                              "Pin the root to a specific commit id. Defaults to the latest "
                              "finalized commit.")},
             {"record_pull", property("boolean",
                                      "Record the pull edge on Pondrake after install so "
                                      "inbound-pull ranking reflects the reuse. Defaults to "
                                      "true.")}},
            {"guid"}),
        [context](const Json& arguments) {
            return library_tool(arguments, context, "pondrake_install");
        });
}

// The three tools act on one run state and report it back as mode and paused. These are separate:
// play and edit switch the mode, while pause leaves it alone.
void register_mode_tools(mcp::ToolRegistry& registry, const ToolContext& context) {
    // The unnamed parameter shows that arguments are ignored. The simulation locks writes under
    // /vorn while it runs, so write_file and edit_file on such paths belong before this call or
    // after edit.
    add(registry, "play",
        "Enter play mode: start the gameplay simulation running \u2014 physics, scripting "
        "lifecycle, and per-frame callbacks tick, like pressing the editor's Play button. "
        "Unpauses gameplay and locks /vorn VFS writes while the simulation runs. Takes no "
        "arguments; returns the resulting run-state { mode, paused }. Entering play is refused "
        "\u2014 with the offending diagnostics \u2014 while user content under /vorn/source has "
        "error-severity LSP errors; fix them, or set lsp.strict=false in WORLD_SETTINGS to "
        "override.",
        empty_schema(), [context](const Json&) { return play_tool(context); });
    // Reverses what play did, including the lock on /vorn writes, so it's the call to make before
    // further authoring. Arguments are ignored here too.
    add(registry, "edit",
        "Enter edit mode: stop the gameplay simulation and return to authoring, like pressing "
        "the editor's Stop/Edit button. Pauses gameplay and unlocks /vorn VFS writes so you can "
        "author. Takes no arguments; returns the resulting run-state { mode, paused }. Refused "
        "in the runtime profile (a shipped runtime is play-only).",
        empty_schema(), [context](const Json&) { return edit_tool(context); });
    // Leaving out paused means freeze, not toggle: a second bare call leaves the simulation
    // frozen, and resuming takes an explicit false. Unlike the other two, this handler passes its
    // arguments on.
    add(registry, "pause",
        "Freeze or resume the gameplay simulation \u2014 physics, scripting lifecycle, and "
        "per-frame callbacks \u2014 while staying in the current mode; sync, rendering, and the "
        "VFS keep running. Call with no argument (or paused:true) to freeze; pass paused:false "
        "to resume. Returns the resulting run-state { mode, paused }. Freezing is refused in "
        "the runtime profile (a shipped runtime is always live). To fully stop and return to "
        "authoring, use `edit`.",
        object_schema({{"paused", property("boolean",
                                           "Target pause state: true (default) freezes gameplay, "
                                           "false resumes it.")}}),
        [context](const Json& arguments) { return pause_tool(arguments, context); });
}

void register_guides_tool(mcp::ToolRegistry& registry,
                          const std::shared_ptr<vfs::SceneVfs>& scene_vfs) {
    // The default of 10 and the maximum of 50 repeat the numbers guides_tool passes to
    // integer_arg; they have to be changed together. guides_tool cuts off larger values by itself,
    // so a client that sends 80 gets up to 50 rows and no error. bounded isn't used because no
    // lower limit is declared; a negative limit is raised to 0 there and returns no rows.
    Json limit = with_default(property("integer", "Max matches to return when searching."), 10);
    limit["maximum"] = 50;
    // Mirrors the 2 and 10 in guides_tool. The number applies on both sides of a match, so the
    // default gives snippets of up to 5 lines and the maximum up to 21.
    Json context_lines = with_default(
        property("integer",
                 "Lines of surrounding context above and below each matched line in the "
                 "returned snippet."),
        2);
    context_lines["maximum"] = 10;
    // No argument is required, because a bare call returns the index. path changes its meaning
    // with the company it keeps: alone it names one guide, beside query it's a prefix that limits
    // the search. A short form such as physics works when alone but not as that prefix, since
    // topics/physics doesn't start with it.
    add(registry, "guides",
        "Browse and search the engine guides (code-mode docs). With no arguments it returns the "
        "guide index, README listed first. Call it FIRST every session, then read the README "
        "with `path: \"readme\"`: the orientation for the whole engine (the /vorn layout, the "
        "discovery workflow, engine conventions, and the rule that breaks the most builds: the "
        "world is ALWAYS multiplayer). `path` fetches one guide. Guides are `.guide` asset "
        "folders discovered live from the VFS, built-in (`/vorn/source/libs/@builtin/docs/...`) "
        "and content-shipped (any `.package` or other source location), plus every registered "
        "asset type's own README under `types/<name>` (`types/material`, `types/shader`, "
        "`types/component`, ...), discovered live from the `*.assetType` definitions. `query` "
        "full-text searches the README and every guide and returns ranked snippets with the "
        "`path` of each hit, passable as `path` on a follow-up call; `list: true` returns every "
        "available guide path.",
        object_schema(
            {{"path",
              property("string",
                       "Guide identity (e.g. 'topics/physics', 'readme/screenshots', 'core/vfs', "
                       "'cheatsheets/quickstart', 'types/shader'). It resolves against every "
                       "`.guide` asset folder discovered under `/vorn/source/` plus every "
                       "registered asset type's README under `types/<name>`; a trailing `.md`, a "
                       "leading `/` or a `.guide` suffix is tolerated. Short forms (`physics`, "
                       "`shader`) match when unambiguous; otherwise the error lists the "
                       "candidates. Omit it (no arguments) for the guide index with the README "
                       "first, to be read before anything else. Combined with `query` it "
                       "restricts the search to guides whose identity starts with this prefix. "
                       "Search results return identities in this same form, so a hit's `path` "
                       "can be pasted straight back.")},
             {"query",
              property("string",
                       "Case-insensitive full-text query across the README and every `.guide` "
                       "asset. Multi-word queries match entries that contain every word; returns "
                       "ranked matches with a snippet around each hit so you can locate mentions "
                       "without reading whole guides. Each match includes its `path` (directly "
                       "passable as `path` on the next call) or `source: \"readme\"` for README "
                       "hits.")},
             {"list", property("boolean",
                               "Return every available guide path (sorted) plus the README "
                               "marker. Useful for discovery when you don't know what's there. "
                               "When true, `path` and `query` are ignored.")},
             {"limit", limit},
             {"context_lines", context_lines}}),
        [scene_vfs](const Json& arguments) { return guides_tool(arguments, scene_vfs); });
}

}  // namespace

namespace {

// The roster as the scripting side keeps it, copied for the answer being built.
mcp::SkillRosterSnapshot skill_roster_snapshot() {
    mcp::SkillRosterSnapshot snapshot;
    // Read before the rows. Should the roster change in between, newer rows carry the older
    // number, and a reader comparing numbers sees a change once more. In the reverse order old
    // rows could carry the new number and pass for current.
    snapshot.generation = scripting::skill_roster_changes();
    // The non-const reference lets the strings be moved out below, which leaves the rows without
    // their text. That suits a list returned by value; a function that returned the live roster by
    // reference would lose its names here.
    for (scripting::SkillRosterRow& row : scripting::skill_roster()) {
        // World is the fallback, so a scope added later would be reported as World until it gets a
        // branch here.
        const mcp::SkillKind kind =
            row.scope == scripting::SkillScope::Builtin   ? mcp::SkillKind::Builtin
            : row.scope == scripting::SkillScope::Library ? mcp::SkillKind::Library
                                                          : mcp::SkillKind::World;
        snapshot.roster.push_back({std::move(row.name), std::move(row.description), kind});
    }
    for (scripting::HeldSkill& skill : scripting::held_skills()) {
        // Takes the address and description but leaves skill.subskills, which the loop below still
        // needs. The empty braces start the list of subskills, which is then filled in the order
        // they're held.
        mcp::HeldSkillEntry held{std::move(skill.address), std::move(skill.description), {}};
        for (scripting::Subskill& sub : skill.subskills)
            held.subskills.push_back({std::move(sub.address), std::move(sub.description)});
        snapshot.held.push_back(std::move(held));
    }
    return snapshot;
}

}  // namespace

// Adds the whole set in one pass; a second call on the same registry would register the same names
// again. registry is used during the call alone, while context, scene_vfs and toolboxes live on as
// copies inside the handlers. A null scene_vfs isn't caught here: guides_tool, for one, answers it
// with an error when called.
void register_mcp_tools(mcp::ToolRegistry& registry, const ToolContext& context,
                        std::shared_ptr<vfs::SceneVfs> scene_vfs, SharedToolboxRegistry toolboxes) {
    // Set ahead of the tools, so the source is in place before a handler can be reached. What's
    // passed is the function and not a snapshot: the roster is read when it's asked for, so skills
    // added later show up. The call takes no registry, so the setting isn't tied to this one.
    mcp::set_skill_roster_source(skill_roster_snapshot);
    register_discovery_tools(registry, context, toolboxes, scene_vfs);
    // The one handler in this file that holds the context, the file system and the toolboxes
    // together. A script that outlasts the call can be followed by its task id through the wait
    // tool registered next.
    add(registry, "execute",
        "Run Luau code in the running Vorn engine. Accepts inline code via 'code' or a VFS file "
        "path via 'file'. 'args' injects a SCRIPT_ARGS global table; return a value to get "
        "results back as JSON.",
        execute_schema(), [context, scene_vfs, toolboxes](const Json& arguments) {
            return execute_tool(arguments, context, scene_vfs, toolboxes);
        });
    register_wait_tool(registry, context);
    add(registry, "capture",
        "Render an image or collage from the engine. Choose WHERE with 'source', aimed with "
        "'viewpoint' + 'basis' (front/top/left/iso, against the subject's own axes or the "
        "world's); WHAT with 'pass' ('motion_vectors' shows whether something moves, 'normal' "
        "whether a surface is right); HOW it projects with 'projection' ('orthographic' keeps "
        "parallel edges parallel and equal sizes equal - the projection to verify a shape "
        "under); and which render layers with 'renderLayers'. 'isolate' draws the subject "
        "without the other geometry. mode='collage' makes a grid whose cells vary by "
        "'viewpoints', by 'passes' or over 'duration': six sides of an object, or one view under "
        "four passes, in a single image.",
        capture_schema(), [scene_vfs](const Json& arguments) {
            // capture_queue() runs inside the handler, at each call, so the queue need not exist
            // when the tools are registered.
            return capture_tool(arguments, capture_queue(), scene_vfs);
        });
    register_preview_tool(registry, context);
    register_service_tools(registry, context);
    register_mode_tools(registry, context);
    register_guides_tool(registry, scene_vfs);
    // The pointer is copied, not moved, because the bash handler below captures it too; a move
    // here would leave that one with null.
    register_file_tools(registry, scene_vfs);
    // The command goes through as one string, so quoting, pipes and redirects are dealt with
    // behind bash_tool and not by the schema. It's given the same scene file system as the file
    // tools.
    add(registry, "bash",
        "POSIX shell for Vorn Engine rooted at /vorn. Luau scripts run with 'run <path>' or "
        "'luau <path>'. bash is the preferred tool for file-system discovery (/source) and "
        "runtime-state validation (/runtime). The shell also ships `vorn`, the engine's packaged "
        "operations over the same registry that search_tools and use_tool reach (`vorn` lists "
        "every toolbox, `vorn <toolbox>` its tools, `vorn <toolbox> <tool> --help` one tool's "
        "arguments and types, `vorn <toolbox> <tool> [args]` runs it, `vorn --search <query>` "
        "keyword-searches; `--help` answers at every level), plus `man <topic>` for engine docs "
        "and `pd` for versioning and publishing.",
        object_schema(
            {{"command", property("string",
                                  "Shell command to execute. Supports standard Unix commands: ls, "
                                  "cat, grep, find, echo, cp, mv, rm, etc. Pipes and redirects "
                                  "work. Use 'luau <path>' or 'run <path>' to execute Luau "
                                  "scripts. The filesystem is the engine's virtual scene "
                                  "filesystem.")}},
            {"command"}),
        [scene_vfs](const Json& arguments) { return bash_tool(arguments, scene_vfs); });
    // Needs no state, so the lambda captures nothing and ignores its arguments. There's no
    // confirmation argument: a single call is enough to ask for the engine to close.
    add(registry, "shutdown",
        "Shut down the Vorn engine process. Use this to close the engine when you need to "
        "rebuild or restart.",
        empty_schema(), [](const Json&) { return shutdown_tool(); });
}

}  // namespace vorn::engine
