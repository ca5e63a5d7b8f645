# cmake -DSOURCE_DIR=<this folder> -DOUTPUT_DIR=<folder> -P generate_resources.cmake
# Writes the theme resources of libuikit into OUTPUT_DIR: for each of the two
# families and two shades, the style sheet and the primary and disabled
# image folders, plus :/base and :/disable, and uikit.qrc listing them all.
# Each drawing has one source with colour roles:
#   @SHADE@   the folder's shade
#   @INVERT@  the opposite shade (the _invert variants draw their shade in it)
#   @ACCENT@  the accent (slider knob)
#   @CHECK@   the mark of the checked check box (the accent, or near white in
#             the qlmanager family)
#   @BOXFILL@ the opacity of the checked box's fill: a disabled box is only
#             outlined, so that its mark (in the same colour) shows
# A family may replace a drawing with its own source in drawings/<family>/.
# Sheets: sheets/material.css.in, with lines tagged @KOR@ or @QLM@ kept
# for that family only, and the tokens below replaced.
cmake_minimum_required(VERSION 3.25)

set(DRAWINGS base branch-closed branch-end branch-more branch-open branch-vline
  checkbox_checked checkbox_checked_invert checkbox_indeterminate checkbox_indeterminate_invert
  checkbox_unchecked checkbox_unchecked_invert checklist checklist_indeterminate
  checklist_indeterminate_invert checklist_invert close downarrow downarrow2 float leftarrow
  leftarrow2 radiobutton_checked radiobutton_checked_invert radiobutton_unchecked
  radiobutton_unchecked_invert rightarrow rightarrow2 sizegrip slider splitter-horizontal
  splitter-vertical tab_close toolbar-handle-horizontal toolbar-handle-vertical uparrow uparrow2 vline)

set(ACCENT "#f05227")
set(dark_primary "#c7c7c5")
set(dark_invert "#393939")
set(dark_disabled "#969696")
set(light_primary "#393939")
set(light_invert "#f7f7f7")
set(light_disabled "#686868")
set(korstudio_check "${ACCENT}")
set(qlmanager_check "#f9f9f9")

# Writes a file only when its text changed, so that rcc and the library are
# rebuilt only for real changes.
function(write_if_changed path text)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${text}")
endfunction()

# drawing(<out var> <family> <name> <shade> <invert> <accent> <check> [<box fill>])
function(drawing out family name shade invert accent check)
  set(boxfill 1)
  if(ARGC GREATER 7)
    set(boxfill "${ARGV7}")
  endif()
  set(stem "${name}")
  set(is_invert FALSE)
  if(stem MATCHES "^(.*)_invert$")
    set(stem "${CMAKE_MATCH_1}")
    set(is_invert TRUE)
  endif()
  set(src "${SOURCE_DIR}/drawings/${family}/${stem}.svg.in")
  if(NOT EXISTS "${src}")
    set(src "${SOURCE_DIR}/drawings/${stem}.svg.in")
  endif()
  file(READ "${src}" text)
  if(is_invert)
    string(REPLACE "@SHADE@" "@INVERT@" text "${text}")
  endif()
  string(REPLACE "@SHADE@" "${shade}" text "${text}")
  string(REPLACE "@INVERT@" "${invert}" text "${text}")
  string(REPLACE "@ACCENT@" "${accent}" text "${text}")
  string(REPLACE "@CHECK@" "${check}" text "${text}")
  string(REPLACE "@BOXFILL@" "${boxfill}" text "${text}")
  if(text MATCHES "@[A-Z]+@")
    message(FATAL_ERROR "${src}: unknown colour role in ${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(qrc "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n")
file(READ "${SOURCE_DIR}/sheets/material.css.in" sheet_template)

foreach(family korstudio qlmanager)
  foreach(shade dark light)
    set(base "resources/themes/${family}/${shade}")
    foreach(folder primary disabled)
      set(dir "${OUTPUT_DIR}/${base}/icons/${folder}")
      file(MAKE_DIRECTORY "${dir}")
      if(folder STREQUAL "primary")
        set(shade_colour "${${shade}_primary}")
        set(invert_colour "${${shade}_invert}")
        set(accent_colour "${ACCENT}")
        set(check_colour "${${family}_check}")
        set(box_fill 1)
      else()
        # Everything of a disabled drawing is in the disabled colour.
        set(shade_colour "${${shade}_disabled}")
        set(invert_colour "${shade_colour}")
        set(accent_colour "${shade_colour}")
        set(check_colour "${shade_colour}")
        set(box_fill 0)
      endif()
      foreach(name ${DRAWINGS})
        drawing(text ${family} ${name} "${shade_colour}" "${invert_colour}" "${accent_colour}" "${check_colour}"
                "${box_fill}")
        write_if_changed("${dir}/${name}.svg" "${text}")
        string(APPEND qrc "  <file>${base}/icons/${folder}/${name}.svg</file>\n")
      endforeach()
    endforeach()

    # The sheet of this family and shade.
    set(sheet "${sheet_template}")
    if(family STREQUAL "korstudio")
      string(REGEX REPLACE "(^|\n)@QLM@[^\n]*" "" sheet "${sheet}")
      string(REPLACE "@KOR@" "" sheet "${sheet}")
      set(IND 16px)
      set(CORNER mid)
      set(TREE_ITEM button)
      set(TREE_ALT mid)
    else()
      string(REGEX REPLACE "(^|\n)@KOR@[^\n]*" "" sheet "${sheet}")
      string(REPLACE "@QLM@" "" sheet "${sheet}")
      set(IND 25px)
      set(CORNER base)
      set(TREE_ITEM base)
      set(TREE_ALT alternate-base)
    endif()
    set(PRIMARY ":/${base}/icons/primary")
    set(DISABLED ":/${base}/icons/disabled")
    if(shade STREQUAL "dark")
      set(KNOB "${PRIMARY}")
      set(ARROWS "${PRIMARY}")
      set(FRAMELINE midlight)
      set(SB_TRACK mid)
      set(SB_HANDLE button)
      set(SB_HANDLE_HOVER light)
      set(SB_ARROW light)
      set(SB_ARROW_PRESSED button)
      set(SLIDER_AFTER button)
      set(SLIDER_BEFORE midlight)
    else()
      # Light sheets: pressed and hovered parts are darker than their
      # surroundings; the knob and the tab-bar and header arrows come from
      # the family's dark folder.
      set(KNOB ":/resources/themes/${family}/dark/icons/primary")
      set(ARROWS "${KNOB}")
      set(FRAMELINE mid)
      set(SB_TRACK button)
      set(SB_HANDLE mid)
      set(SB_HANDLE_HOVER dark)
      set(SB_ARROW dark)
      set(SB_ARROW_PRESSED shadow)
      set(SLIDER_AFTER mid)
      set(SLIDER_BEFORE dark)
      if(family STREQUAL "korstudio")
        set(CORNER button)
      endif()
    endif()
    foreach(token PRIMARY DISABLED KNOB ARROWS IND CORNER TREE_ITEM TREE_ALT FRAMELINE SB_TRACK SB_HANDLE
                  SB_HANDLE_HOVER SB_ARROW SB_ARROW_PRESSED SLIDER_AFTER SLIDER_BEFORE)
      string(REPLACE "@${token}@" "${${token}}" sheet "${sheet}")
    endforeach()
    if(sheet MATCHES "@[A-Z_]+@")
      message(FATAL_ERROR "material.css.in: unknown token ${CMAKE_MATCH_0}")
    endif()
    write_if_changed("${OUTPUT_DIR}/${base}/material_${shade}.css" "${sheet}")
    string(APPEND qrc "  <file>${base}/material_${shade}.css</file>\n")
  endforeach()
endforeach()

# The plain drawing and the disabled indeterminate check box of the dark
# folders, under short names.
drawing(text korstudio base "${dark_primary}" "${dark_invert}" "${ACCENT}" "${korstudio_check}")
write_if_changed("${OUTPUT_DIR}/base.svg" "${text}")
drawing(text korstudio checkbox_indeterminate "${dark_disabled}" "${dark_disabled}" "${dark_disabled}" "${dark_disabled}")
write_if_changed("${OUTPUT_DIR}/disable.svg" "${text}")
string(APPEND qrc "  <file alias=\"base\">base.svg</file>\n  <file alias=\"disable\">disable.svg</file>\n")
# The brand images, as they are.
file(GLOB brand RELATIVE "${SOURCE_DIR}/brand" "${SOURCE_DIR}/brand/*")
file(MAKE_DIRECTORY "${OUTPUT_DIR}/general/resources")
foreach(name ${brand})
  file(COPY_FILE "${SOURCE_DIR}/brand/${name}" "${OUTPUT_DIR}/general/resources/${name}" ONLY_IF_DIFFERENT)
  string(APPEND qrc "  <file>general/resources/${name}</file>\n")
endforeach()
string(APPEND qrc "</qresource>\n</RCC>\n")
write_if_changed("${OUTPUT_DIR}/uikit.qrc" "${qrc}")
