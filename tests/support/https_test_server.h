#pragma once
// A local HTTPS server for tests that talk to one: the test makes its own certificate
// authority with openssl and starts tests/support/https_server.py with a certificate it
// signed. Header-only, so unit tests can use it without the X11 support library.
//
// Certificates made in dir: ca.pem (the server's authority), other.pem (an authority a
// client may wrongly be given), server.pem for 127.0.0.1 and localhost, and
// wrongname.pem, signed by ca.pem for another host only, and selfsigned.pem for 127.0.0.1
// signed by no authority.

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace quillo::test {

class https_test_server {
 public:
  https_test_server() = default;
  https_test_server(const https_test_server&) = delete;
  https_test_server& operator=(const https_test_server&) = delete;
  ~https_test_server() { stop(); }

  // Makes the folder, the authorities and certificates, and www/ for the documents. False
  // when openssl failed.
  bool make_certificates() {
    char tmpl[] = "/tmp/quillo-https-test-XXXXXX";
    const char* made = g_mkdtemp(tmpl);
    if (!made) return false;
    dir_ = made;
    const std::string script =
        "set -e; cd '" + dir_ +
        "'; mkdir www\n"
        "for ca in ca other; do openssl req -x509 -newkey rsa:2048 -nodes -days 2 "
        "-subj /CN=$ca -keyout $ca.key -out $ca.pem 2>/dev/null; done\n"
        "sign() { openssl req -newkey rsa:2048 -nodes -subj /CN=$1 -keyout $1.key "
        "-out $1.csr 2>/dev/null; printf \"subjectAltName=$2\\n\" > $1.ext; "
        "openssl x509 -req -in $1.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
        "-extfile $1.ext -out $1.pem 2>/dev/null; }\n"
        "sign server IP:127.0.0.1,DNS:localhost\n"
        "sign wrongname DNS:update.example.org\n"
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
        "-addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout selfsigned.key "
        "-out selfsigned.pem 2>/dev/null\n";
    return std::system(script.c_str()) == 0;
  }

  // A second server on the certificates another one made (which deletes them).
  void share_certificates_of(const https_test_server& other) {
    dir_ = other.dir_;
    owns_dir_ = false;
  }

  // Starts the server with cert (a name made above: "server", "wrongname"). False when it
  // did not listen within ten seconds.
  bool start(const std::string& cert = "server") {
    portfile_ = dir_ + "/port-" + cert;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      execlp("python3", "python3", QUILLO_HTTPS_SERVER, (dir_ + "/" + cert + ".pem").c_str(),
             (dir_ + "/" + cert + ".key").c_str(), (dir_ + "/www").c_str(), portfile_.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 200 && port_.empty(); ++i) {
      port_ = read(portfile_);
      if (port_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return !port_.empty();
  }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  // Stops the server and deletes the folder.
  void remove() {
    stop();
    if (!dir_.empty() && owns_dir_) {
      const std::string cmd = "rm -rf '" + dir_ + "'";
      (void)std::system(cmd.c_str());
      dir_.clear();
    }
  }

  bool put(const std::string& path, const std::string& body) const {
    std::string name = path.substr(path.find_first_not_of('/'));
    for (char& c : name)
      if (c == '/') c = '_';
    return g_file_set_contents((dir_ + "/www/" + name).c_str(), body.data(),
                               static_cast<gssize>(body.size()), nullptr);
  }
  // The paths asked for so far, one a line.
  std::string requests() const { return read(portfile_ + ".log"); }

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + port_ + path; }
  const std::string& port() const { return port_; }
  const std::string& dir() const { return dir_; }
  std::string ca_file() const { return dir_ + "/ca.pem"; }
  std::string other_ca_file() const { return dir_ + "/other.pem"; }

  static std::string read(const std::string& path) {
    gchar* text = nullptr;
    gsize len = 0;
    if (!g_file_get_contents(path.c_str(), &text, &len, nullptr)) return {};
    std::string out(text, len);
    g_free(text);
    return out;
  }

 private:
  std::string dir_, port_, portfile_;
  pid_t pid_ = -1;
  bool owns_dir_ = true;
};

}  // namespace quillo::test
