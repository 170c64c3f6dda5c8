// How the engine paints the page. Where no GPU render node can be opened (virtual machines,
// remote sessions, a bare X server), its OpenGL is a software rasterizer: painting the page's
// tiles through it took the web process half again the processor time of painting them with the
// processor (a start on 5,000 videos, the Queue view, then All). The layers are still composited
// through that rasterizer, which starts a thread per core and wakes every one of them for each
// frame: while one busy badge turns (60 frames a second of a few changed pixels), eight threads
// kept the web process at 11-12 % of a core, two at 7-10 %; a scroll's full frames took as long
// with two as with eight, and half again as long with none.
#pragma once

#include <filesystem>

namespace vl {

// Whether `dri` (the folder of the render nodes, /dev/dri) holds no render node that this
// process can open for reading and writing.
bool lacks_render_node(const std::filesystem::path& dri);

// Where `dri` lacks a render node, asks the engine to paint with the processor and the software
// rasterizer to use two threads, unless the user has chosen (WEBKIT_SKIA_ENABLE_CPU_RENDERING,
// LP_NUM_THREADS set, to any value). Call it before the engine starts a web process: the process
// reads the variables at its start.
void choose_painting(const std::filesystem::path& dri = "/dev/dri");

}  // namespace vl
