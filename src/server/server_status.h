#pragma once
// What an HTTP status of the collection server means to the user.

#include "common/error.h"
#include "server/http_message.h"

namespace qm {

// Ok for 200 to 299, else the fixed text for the status (the error's code is the status).
Status check_status_code(int status);

// The response itself for 200 to 299, else the fixed text for its status (the response is dropped).
Result<HttpResponse> check_status(HttpResponse&& response);

}  // namespace qm
