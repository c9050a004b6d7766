# Frame actions and the inspector column: policy, menu model, Open With,
# the move-to-folder picker, file facts, copies and split geometry.
target_sources(quillmote_viewer PRIVATE
  FrameMenuPolicy.cpp FrameMenuPolicy.h
  DesktopApplications.cpp DesktopApplications.h
  FrameOpenWith.cpp FrameOpenWith.h
  FrameContextMenu.cpp FrameContextMenu.h
  CopiesComparison.cpp CopiesComparison.h
  InspectorFacts.cpp InspectorFacts.h
  InspectorSplitModel.cpp InspectorSplitModel.h
  FrameMoveFolderPicker.cpp FrameMoveFolderPicker.h
  FrameFileDrag.cpp FrameFileDrag.h
)
target_link_libraries(quillmote_viewer PUBLIC quillmote_grid_motion)

if(QUILLMOTE_BUILD_TESTS)
  add_subdirectory(tests/inspector)
endif()
