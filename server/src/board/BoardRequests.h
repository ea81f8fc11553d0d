#pragma once

// What the board answers to one request: the target and host checked, the
// token identified, the route found in the table (BoardRoutes.h) with the
// access it needs, and its handler called. Transport is the HTTP session's.

#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "board/BoardHub.h"

namespace exam {

using BoardRequest = boost::beast::http::request<boost::beast::http::string_body>;
using BoardResponse = boost::beast::http::response<boost::beast::http::string_body>;

struct BoardAnswer {
  // None: the request opened the push channel; the connection becomes a viewer.
  std::optional<BoardResponse> response;
  // A viewer of one room is told only that something changed.
  bool toldOnlyOfChange = false;
  // The connection closes after the answer: what came cannot be trusted.
  bool close = false;
};

// `clientAddress` is the browser's, recorded as the actor of an action.
BoardAnswer AnswerBoardRequest(BoardHub& hub, const BoardRequest& request, std::string_view clientAddress);

// The headers every answer carries, with its body.
BoardResponse FinishResponse(BoardResponse response, std::string_view contentType, std::string body);

}  // namespace exam
