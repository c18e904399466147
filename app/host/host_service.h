// The run's customer-service conversation and public-service search, driven
// as a user would on the key window. Main thread only.
#pragma once

#include <functional>
#include <string>

namespace hejudao_host {

// Opens the chat of the customer-service desk `service` over what the
// window shows, asks for an agent once the desk answers robot first, leaves
// with Back once the session is older than a minute and, in the evaluation
// dialog, gives `stars` stars and submits. Prints each mode, writes
// "customer_service.png" with the agent and "customer_service_evaluation.png"
// with the dialog, then calls `done`.
void ServiceChat(const std::string& service, int stars, std::function<void()> done);

// Opens the public-service search, types `key`, taps the search row and,
// once the answer is shown, prints the accounts found, writes
// "public_service_search.png", closes the screen and calls `done`.
void ServiceSearch(const std::string& key, std::function<void()> done);

}  // namespace hejudao_host
