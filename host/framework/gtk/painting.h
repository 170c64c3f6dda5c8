// How the engine paints the page. Where no GPU render node can be opened (virtual machines,
// remote sessions, a bare X server), its OpenGL is a software rasterizer: painting the page's
// tiles through it took the web process half again the processor time of painting them with the
// processor (a start on 5,000 videos, the Queue view, then All).
#pragma once

#include <filesystem>

namespace vl {

// Whether `dri` (the folder of the render nodes, /dev/dri) holds no render node that this
// process can open for reading and writing.
bool lacks_render_node(const std::filesystem::path& dri);

// Asks the engine to paint with the processor where `dri` lacks a render node, unless the user
// has chosen (WEBKIT_SKIA_ENABLE_CPU_RENDERING set, to any value). Call it before the engine
// starts a web process: the process reads the variable at its start.
void choose_painting(const std::filesystem::path& dri = "/dev/dri");

}  // namespace vl
