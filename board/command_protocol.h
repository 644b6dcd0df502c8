#pragma once
// Request and response frames, and the vendor control requests.
//
// Frame: 0x7E, command code, payload length (16 bits, high byte first), the
// payload, and a checksum: the low 8 bits of the sum of the two length bytes
// and every payload byte.
#include <chrono>
#include <cstdint>
#include <vector>

#include "board/board_link.h"

namespace varlo {

constexpr uint8_t kFrameStart = 0x7E;
constexpr uint8_t kBoardCommand = 0xFE;
constexpr uint8_t kI2cCommand = 0xFD;
constexpr uint32_t kResponsePacketSize = 64;

// Sub-commands of kBoardCommand (payload byte 0).
enum BoardSubCommand : uint8_t {
  kDownload = 0x00,
  kQueryProcedure = 0x01,
  kKickoffStep = 0x02,
  kQueryStepState = 0x03,
  kResetBoard = 0x08,
  kQueryAppState = 0x09,
  kQuerySwVersion = 0x0A,
  kGrabImage = 0x20,
  kCheckColorBar = 0x22,
};
constexpr uint8_t kI2cTransfer = 0x10;

constexpr unsigned kRequestTimeoutMs = 10000;

uint8_t frameChecksum(const uint8_t* lengthAndPayload, size_t count);
// Writes the n + 5 bytes of a frame to out.
void fillFrame(uint8_t* out, uint8_t code, const uint8_t* payload, uint16_t n);
// Builds a whole frame into out (resized to n + 5).
void buildFrame(uint8_t code, const uint8_t* payload, uint16_t n, std::vector<uint8_t>& out);

// 0 when the whole frame was written, -1 otherwise. When the last answer
// did not fit, what waits on the response pipe is dropped first.
int sendCommand(BoardLink& link, uint8_t code, const uint8_t* payload, int n);
// Reads and drops whatever waits on the response pipe, until it stays quiet.
void dropStaleResponses(BoardLink& link);

// 0 with the payload (inside the board's response buffer, valid until its
// next readResponse) and its length; -1 first read failed or was not 64
// bytes, -2 bad start byte, -3 other command code, -4 a later read failed or
// was empty, -5 checksum mismatch. The length is written from the header on.
// Any failure marks the link's responses stale.
int readResponse(BoardLink& link, uint8_t expectedCode, const uint8_t** payload, int* length);

// Takes the answer that waits unread on the response pipe (a step
// kickoff's or a grab request's) off the pipe and holds it for the call that
// owns it, read as that call reads it. Every request frame does this before
// it is written, so that a call between a request and the reading of its
// answer reads its own answer.
void holdUnreadAnswer(BoardLink& link);
// Reads the answer that `owner`'s request left: the one held for it when a
// call in between took it off the pipe, else the one on the pipe. Results
// and payload as readResponse gives them.
int readOwnAnswer(BoardLink& link, PendingAnswers::Owner owner, const uint8_t** payload, int* length);

// The pause between a failed read of a picture answer and the one read
// after the recovery request.
constexpr std::chrono::milliseconds kPictureRetryPause{200};
// Reads the answer to a grab request; when the first read fails, sends the
// recovery request, waits `retryWait` and reads once more.
int readPictureResponse(BoardLink& link, std::chrono::milliseconds retryWait, const uint8_t** payload, int* length);

// A command exchange: the request frame, then its answer as readResponse
// reads it. The frame's write is posted (UsbDevice::postWritePipe), so that
// on the virtual link the frame, the announce request and the first
// response read leave in one write and come back in one; real boards see
// the same transfers in the same order as sendCommand then readResponse.
// kCommandNotSent when the frame was not written whole (on a real board
// nothing is read then), else what readResponse gives.
constexpr int kCommandNotSent = -6;
int exchangeCommand(BoardLink& link, uint8_t code, const uint8_t* payload, int n, const uint8_t** answer,
                    int* length);

// Vendor request 0x11: the board's ready byte (0: ready). Returns the
// transfer's success.
bool queryBoardReady(BoardLink& link, uint8_t* readyByte);
// Vendor request 0xB5, value 1: sent before every response or picture read.
// Posted: it leaves with the read that follows it.
void announceHostRead(BoardLink& link);
// Vendor request 0x10: after a failed read of a picture answer. Returns the
// transfer's success.
bool recoverPictureResponse(BoardLink& link);

}  // namespace varlo
