/*
 * Runs one blocking POST, gathering the answer's body through callbacks, and sorts the outcome
 * into an HttpExchange. A failure is classed by how far the exchange got, and whatever part of the
 * body had arrived is dropped.
 */
#include "auth/http.hpp"

#include "http/transfer.hpp"

namespace zuv::auth {

HttpExchange http_post(const std::string& url, const std::vector<std::string>& headers, const std::string& body,
                       std::chrono::milliseconds limit) {
    HttpExchange out;
    bool head = false;  // a head has ended: from here on, a failure is a failure of the body
    http::Request r;
    r.url = url;
    r.timeout = limit;
    r.headers = headers;
    r.post = body;
    r.on_head_end = [&](long) {
        head = true;
        return true;
    };
    r.on_body = [&](std::string_view chunk) {
        out.body.append(chunk);
        return true;
    };
    http::Transfer t;
    http::Outcome o = t.run(r);
    if (!o.ok) {
        // `made` comes first, as no head can arrive without a client. A timeout halfway through
        // the body is Body; one while connecting is Send.
        out.failed = !o.made ? HttpExchange::Failed::Client
                     : head  ? HttpExchange::Failed::Body
                             : HttpExchange::Failed::Send;
        out.error = std::move(o.error);
        out.body.clear();
        return out;
    }
    out.status = static_cast<uint16_t>(o.status);
    return out;
}

}  // namespace zuv::auth
