#pragma once

// The board page's files, compiled into the server from board/assets/ so that
// the board needs no network and no files beside the program.

#include <string_view>

namespace exam {

struct BoardAsset {
  std::string_view path;  // "/index.html"
  std::string_view contentType;
  std::string_view bytes;
};

const BoardAsset* FindBoardAsset(std::string_view path);

}  // namespace exam
