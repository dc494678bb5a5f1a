# The program icon: every size of it drawn from the one vector master
# nubeko.svg by rsvg-convert (librsvg2-bin) and its PNG files made smaller,
# pixel for pixel the same and still 32-bit RGBA (what Windows reads in an
# icon), by optipng; the Windows icon file put together by
# icotool (icoutils). Included by the backend that ships them; the files go to
# resources/ in the build folder.
set(NUBEKO_ICON_MASTER ${CMAKE_CURRENT_LIST_DIR}/nubeko.svg)
set(NUBEKO_ICON_RULES ${CMAKE_CURRENT_LIST_FILE})  # a change to these rules draws the icons again
set(NUBEKO_ICON_DIR ${PROJECT_BINARY_DIR}/resources)
find_program(NUBEKO_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(NUBEKO_OPTIPNG optipng REQUIRED)

# nubeko_icon_pngs(VAR SIZE...): the master drawn at each size as
# nubeko-SIZE.png; VAR gets the files.
function(nubeko_icon_pngs var)
  set(files)
  foreach(size IN LISTS ARGN)
    set(png ${NUBEKO_ICON_DIR}/nubeko-${size}.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${NUBEKO_ICON_DIR}
      COMMAND ${NUBEKO_RSVG_CONVERT} -w ${size} -h ${size} -f png -o ${png} ${NUBEKO_ICON_MASTER}
      COMMAND ${NUBEKO_OPTIPNG} -quiet -strip all -nb -nc -np ${png}
      DEPENDS ${NUBEKO_ICON_MASTER} ${NUBEKO_ICON_RULES}
      COMMENT "Drawing the program icon at ${size} px"
      VERBATIM)
    list(APPEND files ${png})
  endforeach()
  set(${var} ${files} PARENT_SCOPE)
endfunction()

# nubeko_icon_ico(VAR): nubeko.ico, the file of DEFAULT_ICON, with the sizes
# Windows asks for, from the 16 px small icon to Explorer's 256 px views. Up to
# 32 px 32-bit bitmaps, which every loader of icons reads; from 40 px on
# PNG-compressed (read since Windows Vista), which keeps the 32-bit program
# within its size.
function(nubeko_icon_ico var)
  find_program(NUBEKO_ICOTOOL icotool REQUIRED)
  nubeko_icon_pngs(bitmaps 16 20 24 32)
  nubeko_icon_pngs(compressed 40 48 64 256)
  set(ico ${NUBEKO_ICON_DIR}/nubeko.ico)
  list(TRANSFORM compressed PREPEND --raw= OUTPUT_VARIABLE raw)
  add_custom_command(
    OUTPUT ${ico}
    COMMAND ${NUBEKO_ICOTOOL} --create --output=${ico} ${bitmaps} ${raw}
    DEPENDS ${bitmaps} ${compressed} ${NUBEKO_ICON_RULES}
    COMMENT "Putting the program icon's sizes together in nubeko.ico"
    VERBATIM)
  set(${var} ${ico} PARENT_SCOPE)
endfunction()
