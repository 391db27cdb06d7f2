# The layer table: for each engine subsystem, the subsystems it may include and
# link. A subsystem may use only those listed on its line; a lower one reaches a
# higher one only through a hook the host sets at start-up (src/README.md lists
# them). The build links each library with exactly these, and the include check
# (cmake/CheckLayers.cmake, run as the test "layers") fails on any other include.
set(VRENK_LAYERS platform sys common console net vm model server render sound client ui host)

set(VRENK_LAYER_platform "")
set(VRENK_LAYER_sys      platform)
set(VRENK_LAYER_common   sys platform)
set(VRENK_LAYER_console  common sys platform)
set(VRENK_LAYER_net      console common sys platform)
set(VRENK_LAYER_vm       console common sys platform)
set(VRENK_LAYER_model    console common sys platform)
set(VRENK_LAYER_server   model net vm console common sys platform)
set(VRENK_LAYER_render   model console common sys platform)
set(VRENK_LAYER_sound    model console common sys platform)
set(VRENK_LAYER_client   render sound model net vm console common sys platform)
set(VRENK_LAYER_ui       client render sound model console common sys platform)
set(VRENK_LAYER_host     ui client server render sound model net vm console common sys platform)

# Includes that run against the table, as "file|include". The list is empty and
# stays so: new code reaches a higher layer through a hook instead.
set(VRENK_LAYER_EXCEPTIONS
)
