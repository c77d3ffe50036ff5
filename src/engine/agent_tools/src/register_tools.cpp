#include "vorn_engine/agent_tools.hpp"

#include <vorn_log/log.hpp>

#include <nlohmann/json.hpp>

namespace vorn::engine {
namespace {

using Json = nlohmann::json;

Json property(const char* type, const char* description) {
    return Json{{"type", type}, {"description", description}};
}

void add(mcp::ToolRegistry& registry, const char* name, const char* description, const Json& schema,
         mcp::ToolHandler handler) {
    VORN_DEBUG("Registered MCP tool '{}'", name);
    registry.register_tool({name, description, schema.dump()}, std::move(handler));
}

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
    wait_frames["minimum"] = 1;
    wait_frames["maximum"] = 60;
    Json logs = property("string",
                         "Minimum log level surfaced in the response (default: error). Script "
                         "errors, panics, and diagnostics always surface regardless. Repeated "
                         "lines are condensed with <repeated n times> markers.");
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

Json with_minimum(Json schema, int minimum) {
    schema["minimum"] = minimum;
    return schema;
}

Json with_default(Json schema, Json value) {
    schema["default"] = std::move(value);
    return schema;
}

Json object_schema(Json properties, std::vector<std::string> required = {}) {
    Json schema{{"type", "object"}, {"properties", std::move(properties)}};
    if (!required.empty()) schema["required"] = required;
    return schema;
}

Json with_enum(Json schema, std::vector<std::string> values) {
    schema["enum"] = std::move(values);
    return schema;
}

Json one_or_list(const char* description, Json items) {
    return Json{{"oneOf", Json::array({Json{{"type", "string"}},
                                       Json{{"type", "array"}, {"items", std::move(items)}}})},
                {"description", description}};
}

Json list_of(const char* item_type, const char* description) {
    return Json{
        {"type", "array"}, {"items", Json{{"type", item_type}}}, {"description", description}};
}

const std::vector<std::string> kViewpoints = {"front", "back",   "left", "right",
                                              "top",   "bottom", "iso"};

Json capture_schema() {
    Json properties = Json::object();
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
    properties["viewpoints"] = one_or_list(
        "Collage view axis: a cell per named view. An array of viewpoint names, a "
        "space-separated string ('front top left'), or 'sides' for all six. Combine with "
        "'passes' for a 2D grid.",
        Json{{"type", "string"}, {"enum", kViewpoints}});
    properties["passes"] = list_of(
        "string",
        "Collage pass axis: a cell per render pass, taking the same names as 'pass' (including "
        "content-registered capture views). One frame under final, albedo, normal and depth "
        "side by side is how a material problem separates from a geometry one. Combine with "
        "'viewpoints' for a 2D grid.");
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
    properties["distance"] = property(
        "number",
        "Override the orbit distance (source='entity'). OMIT to auto-fit from world bounds "
        "(recommended \u2014 that's the guarantee that the subject is framed). Pass a value "
        "only to force a specific radius, which can push the subject out of frame.");
    properties["angle"] = list_of(
        "number",
        "Orbit direction as [yaw, pitch] in degrees (default [0, 20]). Only the viewing angle "
        "\u2014 distance is still auto-fit from bounds unless you set 'distance'. "
        "source='entity' only.");
    properties["position"] = list_of(
        "number", "Explicit camera world position [x, y, z] (required when source='position').");
    properties["lookAt"] = list_of(
        "number",
        "World point the camera aims at [x, y, z]. source='position' only; defaults to origin.");
    properties["fov"] = with_default(
        property("number", "Vertical field of view in degrees. Ignored when source='viewport'."),
        60);
    properties["width"] = with_default(
        property("number", "Output width in pixels (image) or total collage width."), 1024);
    properties["height"] = with_default(
        property("number", "Output height in pixels (image) or total collage height."), 576);
    properties["duration"] = property(
        "number",
        "Collage time axis: a cell per sample, spread across this many seconds of gameplay. "
        "Exclusive with 'viewpoints' and 'passes' \u2014 a cell differing both in what it looks "
        "at and in when it was taken answers neither question.");
    properties["grid"] = property(
        "string",
        "Collage layout as 'COLSxROWS' (e.g. '3x3', '2x2', '4x2'). Omit to have it worked out "
        "from the number of cells; a grid too small for them is an error rather than a silent "
        "crop.");
    properties["format"] = with_default(
        with_enum(property("string",
                           "Output image format. 'jpeg' (default) is smaller. 'png' is "
                           "lossless. Ignored for source='ui_window' (always PNG)."),
                  {"jpeg", "png"}),
        "jpeg");
    properties["quality"] =
        with_default(property("number", "JPEG quality 1-100 (format='jpeg' only)."), 85);
    properties["save_path"] = property(
        "string",
        "Optional path to save the image to. Takes a VFS path in either spelling "
        "('/source/tmp/shot.png' or '/vorn/source/tmp/shot.png'), or a host-filesystem path "
        "('/tmp/shot.png'). The image is still returned as base64 either way; the response "
        "reports 'savedTo' with the resolved destination, or 'saveError' explaining why there "
        "is no file.");
    return Json{{"type", "object"}, {"properties", std::move(properties)}};
}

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
        [scene_vfs](const std::string& arguments) { return read_file_tool(arguments, scene_vfs); });
    Json encoding =
        with_default(property("string",
                              "Encoding for `content`. Use base64 for binary files. Ignored when "
                              "`content_b64` is supplied (it is always base64)."),
                     "utf8");
    encoding["enum"] = {"utf8", "base64"};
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
        [scene_vfs](const std::string& arguments) {
            return write_file_tool(arguments, scene_vfs);
        });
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
        [scene_vfs](const std::string& arguments) { return edit_file_tool(arguments, scene_vfs); });
}

}  // namespace

void register_mcp_tools(mcp::ToolRegistry& registry, const ToolContext& context,
                        std::shared_ptr<vfs::SceneVfs> scene_vfs) {
    add(registry, "execute",
        "Run Luau code in the running Vorn engine. Accepts inline code via 'code' or a VFS file "
        "path via 'file'. 'args' injects a SCRIPT_ARGS global table; return a value to get "
        "results back as JSON.",
        execute_schema(), [context, scene_vfs](const std::string& arguments) {
            return execute_tool(arguments, context, scene_vfs);
        });
    register_file_tools(registry, scene_vfs);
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
        capture_schema(), [scene_vfs](const std::string& arguments) {
            return capture_tool(arguments, capture_queue(), scene_vfs);
        });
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
        [scene_vfs](const std::string& arguments) { return bash_tool(arguments, scene_vfs); });
}

}  // namespace vorn::engine
