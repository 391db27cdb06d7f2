# The layer table with one arrow taken away: the renderer may not use the model
# subsystem, which it does (it draws model records), so the link check must fail.
include(${CMAKE_CURRENT_LIST_DIR}/../../src/layers.cmake)
set(VRENK_LAYER_render console common sys platform)
