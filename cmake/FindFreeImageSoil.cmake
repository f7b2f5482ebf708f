# Finds the FreeImage and SOIL libraries (Debian ships neither with a CMake or pkg-config file).
find_path(FREEIMAGE_INCLUDE_DIR FreeImage.h)
find_library(FREEIMAGE_LIBRARY NAMES freeimage FreeImage)
find_path(SOIL_INCLUDE_DIR SOIL/SOIL.h)
find_library(SOIL_LIBRARY NAMES SOIL soil)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(FreeImageSoil REQUIRED_VARS FREEIMAGE_LIBRARY FREEIMAGE_INCLUDE_DIR SOIL_LIBRARY SOIL_INCLUDE_DIR)
if(FreeImageSoil_FOUND AND NOT TARGET FreeImage::FreeImage)
  add_library(FreeImage::FreeImage UNKNOWN IMPORTED)
  set_target_properties(FreeImage::FreeImage PROPERTIES IMPORTED_LOCATION "${FREEIMAGE_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${FREEIMAGE_INCLUDE_DIR}")
  add_library(SOIL::SOIL UNKNOWN IMPORTED)
  set_target_properties(SOIL::SOIL PROPERTIES IMPORTED_LOCATION "${SOIL_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${SOIL_INCLUDE_DIR}")
endif()
