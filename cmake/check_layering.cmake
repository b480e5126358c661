# Fails when an engine module reaches up the layers: nothing below the C boundary includes from
# ffi/, and the devices and decks never include the engine object, the mix graph or the offline
# driver. Run as: cmake -DROOT=<engine/src> -P check_layering.cmake
set(rules
  "analysis|crate_db|club_usb|core|decks|devices|dsp|imports|instruments|io|lighting|lyrics|mixer|performer|recording|set_plan|stems|transition|waveform|device_formats|repertoire|timeline|hw_bridge=ffi/"
  "devices|decks|instruments|dsp|io=core/(audio_engine|audio_graph|offline_driver)\\.h")
set(failures "")
foreach(rule IN LISTS rules)
  string(REPLACE "=" ";" parts "${rule}")
  list(GET parts 0 folders)
  list(GET parts 1 target)
  string(REPLACE "|" ";" folders "${folders}")
  foreach(folder IN LISTS folders)
    file(GLOB_RECURSE sources ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
    foreach(source IN LISTS sources)
      file(STRINGS ${source} hits REGEX "^[ \t]*#[ \t]*include[ \t]+\"${target}")
      foreach(hit IN LISTS hits)
        string(APPEND failures "${source}: ${hit}\n")
      endforeach()
    endforeach()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "modules reaching up the layers:\n${failures}")
endif()
