/*
 * A LAN converter library as an interface card's maker would ship it: plain
 * C, built apart from the program (no header, library or source of it), the
 * seven entry points under their plain names with the Windows convention of
 * 32-bit libraries (__stdcall) and nothing else exported. The test copies it
 * beside rq604ctl.exe as DRQ3380.DLL; the tool binds it and talks through it
 * to the simulator over UDP.
 *
 * What it does is the drivers' contract (docs/protocol.md): Init takes sixteen
 * pointer-sized words (0: the address of the LAN_IP address text, 1: the UDP port,
 * 2: the UDP time-out in ms, 0 for 1000), Send takes the Tarnet-2 request's
 * eight bytes (address, command, sub-code, D0..D4) one per word, sends the
 * framed request in one datagram and gives back the answer's D0 in FirstValue,
 * D1..D4 in Answer and the module's status. Its texts are its own.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdint.h>
#include <string.h>

#define CALL __stdcall
#define CHANNELS 8

enum {
    LAN_NONE = 0,
    LAN_TIMEOUT = 1,
    LAN_CHECKSUM = 2,
    LAN_ANSWER = 3,
    LAN_HANDLE = 5,
    LAN_PARAM = 6,
    LAN_IP = 7,
    LAN_COMM = 11,
    LAN_FULL = 12
};

struct channel {
    SOCKET s;
    uint32_t speed, timeout, value;
};
static struct channel channels[CHANNELS];
static int started;

static struct channel* find(int32_t h) {
    if (h < 1 || h > CHANNELS || channels[h - 1].s == INVALID_SOCKET || !channels[h - 1].s) return NULL;
    return &channels[h - 1];
}

static uint16_t crc16(const uint8_t* p, int n) {
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (uint16_t)((crc >> 1) ^ 0xA001) : (uint16_t)(crc >> 1);
    }
    return crc;
}

uint32_t CALL DRQ3380_Version(void) { return 100; }

int32_t CALL DRQ3380_Init(int32_t* handle, const uintptr_t* words) {
    if (!handle || !words || !words[0]) return LAN_PARAM;
    if (!started) {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return LAN_COMM;
        started = 1;
    }
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons((u_short)words[1]);
    if (inet_pton(AF_INET, (const char*)words[0], &to.sin_addr) != 1) return LAN_IP;
    int free_slot = -1;
    for (int i = 0; i < CHANNELS && free_slot < 0; ++i)
        if (!channels[i].s || channels[i].s == INVALID_SOCKET) free_slot = i;
    if (free_slot < 0) return LAN_FULL;
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return LAN_COMM;
    if (connect(s, (struct sockaddr*)&to, sizeof to) != 0) {
        closesocket(s);
        return LAN_COMM;
    }
    channels[free_slot].s = s;
    channels[free_slot].speed = 0;
    channels[free_slot].timeout = words[2] ? (uint32_t)words[2] : 1000;
    channels[free_slot].value = 0;
    *handle = free_slot + 1;
    return LAN_NONE;
}

int32_t CALL DRQ3380_SetConfig(int32_t h, uint32_t speed, uint32_t timeout, uint32_t value) {
    struct channel* c = find(h);
    if (!c) return LAN_HANDLE;
    if (timeout == 0) return LAN_PARAM;
    c->speed = speed;
    c->timeout = timeout;
    c->value = value;
    return LAN_NONE;
}

int32_t CALL DRQ3380_GetConfig(int32_t h, uint32_t* speed, uint32_t* timeout, uint32_t* value) {
    struct channel* c = find(h);
    if (!c) return LAN_HANDLE;
    if (!speed || !timeout || !value) return LAN_PARAM;
    *speed = c->speed;
    *timeout = c->timeout;
    *value = c->value;
    return LAN_NONE;
}

int32_t CALL DRQ3380_Send(int32_t h, const uint32_t* request, uint32_t* answer, uint32_t* first, uint32_t* status) {
    struct channel* c = find(h);
    if (!c) return LAN_HANDLE;
    if (!request || !answer || !first || !status) return LAN_PARAM;
    uint8_t frame[11];
    frame[0] = 0xA5;
    for (int i = 0; i < 8; ++i) {
        if (request[i] > 0xFF) return LAN_PARAM;
        frame[i + 1] = (uint8_t)request[i];
    }
    uint16_t crc = crc16(frame, 9);
    frame[9] = (uint8_t)(crc & 0xFF);
    frame[10] = (uint8_t)(crc >> 8);
    if (send(c->s, (const char*)frame, sizeof frame, 0) != (int)sizeof frame) return LAN_COMM;

    DWORD end = GetTickCount() + c->timeout;
    int result = LAN_TIMEOUT;
    for (;;) {
        DWORD now = GetTickCount();
        if ((int32_t)(end - now) <= 0) return result;
        fd_set read;
        FD_ZERO(&read);
        FD_SET(c->s, &read);
        struct timeval wait = {(long)((end - now) / 1000), (long)((end - now) % 1000) * 1000};
        if (select(0, &read, NULL, NULL, &wait) <= 0) continue;
        uint8_t got[64];
        int n = recv(c->s, (char*)got, sizeof got, 0);
        if (n != 11 || got[0] != 0xA6) {
            result = LAN_ANSWER;
            continue;
        }
        if (crc16(got, 9) != (uint16_t)(got[9] | got[10] << 8)) {
            result = LAN_CHECKSUM;
            continue;
        }
        if (got[1] != frame[1] || got[2] != frame[2]) {
            result = LAN_ANSWER;
            continue;
        }
        *status = got[3];
        *first = got[4];
        for (int i = 0; i < 4; ++i) answer[i] = got[5 + i];
        return LAN_NONE;
    }
}

int32_t CALL DRQ3380_Done(int32_t* handle) {
    if (!handle) return LAN_PARAM;
    struct channel* c = find(*handle);
    if (!c) return LAN_HANDLE;
    closesocket(c->s);
    c->s = INVALID_SOCKET;
    *handle = 0;
    return LAN_NONE;
}

/* The texts in code page 1250, one character per word. */
int32_t CALL DRQ3380_Error(int32_t code, uint32_t* buffer) {
    static const char* const texts[] = {
        [LAN_NONE] =
            "V po\xf8\xe1"
            "dku",
        [LAN_TIMEOUT] =
            "Konvertor LAN: modul neodpov\xec"
            "d\xec"
            "l",
        [LAN_CHECKSUM] =
            "Konvertor LAN: chybn\xfd sou\xe8"
            "et",
        [LAN_ANSWER] = "Konvertor LAN: ciz\xed odpov\xec\xef",
        [LAN_HANDLE] = "Konvertor LAN: neplatn\xfd kan\xe1l",
        [LAN_PARAM] = "Konvertor LAN: neplatn\xfd parametr",
        [LAN_IP] = "Konvertor LAN: neplatn\xe1 adresa",
        [LAN_COMM] = "Konvertor LAN: chyba s\xedt\xec",
        [LAN_FULL] = "Konvertor LAN: p\xf8\xedli\x9a mnoho kan\xe1l\xf9",
    };
    if (!buffer) return LAN_PARAM;
    const char* text = code >= 0 && code < (int32_t)(sizeof texts / sizeof texts[0]) && texts[code]
                           ? texts[code]
                           : "Konvertor LAN: nezn\xe1m\xe1 chyba";
    int i = 0;
    for (; text[i] && i < 1023; ++i) buffer[i] = (uint8_t)text[i];
    buffer[i] = 0;
    return LAN_NONE;
}
